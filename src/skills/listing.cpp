#include "skills/listing.hpp"

#include <algorithm>

#include "os/fs.hpp"
#include "skills/files.hpp"
#include "skills/frontmatter.hpp"
#include "skills/git.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"

namespace vantle::skills {
namespace {

bool is_regular_file(std::string_view path) {
  auto st = os::status(path);
  return st && st->type == os::FileType::Regular;
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

bool ends_with_bak(std::string_view name) {
  if (name.size() < 4)
    return false;
  std::string tail(name.substr(name.size() - 4));
  for (auto& c : tail) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".bak";
}

}  // namespace

Result<Json> skills_roots(const SkillsState& state) {
  Json out = Json::array();
  for (const auto& root : build_roots(state))
    out.push_back(write_root_info(root_info(root)));
  return out;
}

Result<Json> skills_list(const SkillsState& state) {
  const auto roots = build_roots(state);
  Json out = Json::array();
  for (const auto& root : roots) {
    Json entries = Json::array();
    for (const auto& file : allowed_files(root)) {
      if (!is_regular_file(file))
        continue;
      if (auto entry = build_skill_entry(roots, file))
        entries.push_back(std::move(*entry));
    }
    for (const auto& dir : skill_dirs(root)) {
      for (const auto& skill : list_subdirs(dir)) {
        const auto skill_md = join_path(skill, "SKILL.md");
        if (is_regular_file(skill_md)) {
          if (auto entry = build_skill_entry(roots, skill_md))
            entries.push_back(std::move(*entry));
          continue;
        }
        for (const auto& inner : list_subdirs(skill)) {
          const auto inner_md = join_path(inner, "SKILL.md");
          if (!is_regular_file(inner_md))
            continue;
          if (auto entry = build_skill_entry(roots, inner_md))
            entries.push_back(std::move(*entry));
        }
      }
    }
    Json listing = Json::object();
    listing["root"] = write_root_info(root_info(root));
    listing["entries"] = std::move(entries);
    out.push_back(std::move(listing));
  }
  return out;
}

std::vector<std::string> list_subdirs(std::string_view folder) {
  auto names = os::list_directory(folder);
  if (!names)
    return {};
  std::sort(names->begin(), names->end());
  std::vector<std::string> dirs;
  for (const auto& name : *names) {
    auto path = join_path(folder, name);
    if (os::is_directory(path))
      dirs.push_back(std::move(path));
  }
  return dirs;
}

std::optional<Json> build_skill_entry(const std::vector<SkillRoot>& roots, std::string_view file) {
  auto resolved = resolve_skill_path(roots, file);
  if (!resolved)
    return std::nullopt;
  auto st = os::status(resolved->real);
  if (!st)
    return std::nullopt;
  const FileKind kind = file_kind(resolved->requested);
  const auto dir = parent_path(resolved->requested);
  if (!dir)
    return std::nullopt;

  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> frontmatter_error;
  std::vector<std::string> files;
  if (kind != FileKind::Skill) {
    name = display_path(file_name(resolved->requested).value_or(""));
  } else {
    std::optional<std::string> frontmatter_name;
    auto text = read_text_file(resolved->real);
    if (!text) {
      frontmatter_error = text.error();
    } else {
      auto fm = parse_frontmatter(text->text);
      frontmatter_name = std::move(fm.name);
      description = std::move(fm.description);
      frontmatter_error = std::move(fm.error);
    }
    name = frontmatter_name ? *frontmatter_name : display_path(file_name(*dir).value_or(""));
    files = collect_skill_files(*dir);
  }

  const bool link = is_link_path(*resolved);
  std::optional<std::string> link_target;
  if (link) {
    link_target = kind == FileKind::Skill ? parent_path(resolved->real).value_or(resolved->real)
                                          : resolved->real;
  }
  const auto repo = find_repo_root(resolved->real);

  Json entry = Json::object();
  entry["path"] = display_path(resolved->requested);
  entry["dir"] = display_path(*dir);
  entry["kind"] = file_kind_name(kind);
  entry["name"] = name;
  entry["description"] = optional_text(description);
  entry["frontmatterError"] = optional_text(frontmatter_error);
  entry["isLink"] = link;
  entry["linkTarget"] = link_target ? Json(display_path(*link_target)) : Json(nullptr);
  entry["realPath"] = display_path(resolved->real);
  entry["size"] = st->size;
  entry["modified"] = unix_ms(st->mtime_sec, st->mtime_nsec);
  entry["repo"] = repo ? Json(display_path(*repo)) : Json(nullptr);
  entry["files"] = files;
  return entry;
}

std::vector<std::string> collect_skill_files(std::string_view skill_dir) {
  struct Pending {
    std::string path;
    std::string prefix;
    int depth;
  };
  std::vector<Pending> stack{{std::string(skill_dir), "", 0}};
  std::vector<std::string> result;
  while (!stack.empty()) {
    const Pending folder = std::move(stack.back());
    stack.pop_back();
    auto entries = os::list_directory_entries(folder.path);
    if (!entries)
      continue;
    std::sort(entries->begin(), entries->end(),
              [](const os::DirEntry& a, const os::DirEntry& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
      const std::string name = display_path(entry.name);
      if (name.starts_with('.'))
        continue;
      if (folder.depth == 0 && name == "SKILL.md")
        continue;
      if (ends_with_bak(name))
        continue;
      const std::string relative = folder.prefix + name;
      // A folder is entered only when it is a plain one; a link is listed by its name,
      // whatever it leads to.
      if (entry.type == os::FileType::Directory) {
        if (folder.depth == 0)
          stack.push_back({join_path(folder.path, entry.name), relative + "/", 1});
        continue;
      }
      if (result.size() < MAX_LISTED_FILES)
        result.push_back(relative);
    }
  }
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace vantle::skills
