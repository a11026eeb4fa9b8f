/*
 * Builds the JSON for the two listing commands. skills_roots gives each root's info. skills_list
 * walks each root's allowed single files and its skill folders, finding a SKILL.md either directly
 * in a sub-folder or one level further down, and turns each hit into an entry through describe.
 * ListingView sits between the walk and describe: it resolves paths by comparing their components
 * with each root's allowed files and skill folders, and it memoizes canonical forms, link states,
 * statuses and repository roots for one listing, seeding those caches from what its walk calls
 * already saw. build_skill_entry describes one file with the uncached lookups instead.
 */
#include "skills/listing.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "os/fs.hpp"
#include "skills/files.hpp"
#include "skills/frontmatter.hpp"
#include "skills/git.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"

namespace vantle::skills {
namespace {

// os::status follows a link here, so a link to a regular file counts, and a failed status counts
// as no file.
bool is_regular_file(std::string_view path) {
  auto st = os::status(path);
  return st && st->type == os::FileType::Regular;
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Only ASCII letters are lowered, so "notes.BAK" gives ".bak" and matches; a name shorter than
// four bytes can never match.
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

struct Subdir {
  std::string path;
  std::string name;
  bool link = false;  // the entry itself is a symbolic link (to a folder)
};

// The sub-folders of `folder`, sorted by name. The listing's own entry types decide; only
// a link is looked at again, followed, to learn whether it leads to a folder.
std::vector<Subdir> subdirs_of(std::string_view folder) {
  // A folder that cannot be listed simply has no sub-folders, which is why list_subdirs never
  // fails.
  auto entries = os::list_directory_entries(folder);
  if (!entries)
    return {};
  std::sort(entries->begin(), entries->end(),
            [](const os::DirEntry& a, const os::DirEntry& b) { return a.name < b.name; });
  std::vector<Subdir> dirs;
  for (auto& entry : *entries) {
    // A regular file or a special file is no folder, followed or not.
    if (entry.type != os::FileType::Directory && entry.type != os::FileType::Symlink)
      continue;
    auto path = join_path(folder, entry.name);
    const bool link = entry.type == os::FileType::Symlink;
    // A link is followed once; a broken link or a link to a file is dropped.
    if (link && !os::is_directory(path))
      continue;
    dirs.push_back(Subdir{std::move(path), std::move(entry.name), link});
  }
  return dirs;
}

// collect_skill_files, telling also whether the skill folder's own listing held no ".git".
std::vector<std::string> collect_files(std::string_view skill_dir, bool* no_git_entry) {
  // `prefix` is the relative name built so far, ending in "/" below the skill folder; `depth` is 0
  // for the skill folder itself and 1 for its sub-folders.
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
    // Only the top listing decides the flag; if that listing fails, the caller's value stays,
    // which describe starts as false.
    if (folder.depth == 0 && no_git_entry) {
      *no_git_entry = std::none_of(entries->begin(), entries->end(),
                                   [](const os::DirEntry& e) { return e.name == ".git"; });
    }
    std::sort(entries->begin(), entries->end(),
              [](const os::DirEntry& a, const os::DirEntry& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
      // Tests use the display form, but the raw entry name is still what gets joined into the path
      // handed to the disk.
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
        // Only depth 0 pushes, so the walk never goes more than one sub-folder deep.
        if (folder.depth == 0)
          stack.push_back({join_path(folder.path, entry.name), relative + "/", 1});
        continue;
      }
      // Past the cap, names are dropped while the walk goes on. The names kept are the first ones
      // met: the skill folder's own, then its sub-folders' in reverse name order, since the last
      // folder pushed is popped first.
      if (result.size() < MAX_LISTED_FILES)
        result.push_back(relative);
    }
  }
  // The final byte sort makes the answer independent of pop order; for example, "a.txt" comes
  // before "b/x".
  std::sort(result.begin(), result.end());
  return result;
}

// The entry of one resolved file, from facts its caller gathered.
// `repo_of` is asked last and told whether the skill folder's listing showed no ".git".
std::optional<Json> describe(
    const ResolvedPath& resolved, const os::FileStatus& st, bool link,
    const std::function<std::optional<std::string>(bool no_git_entry)>& repo_of) {
  const FileKind kind = file_kind(resolved.requested);
  const auto dir = parent_path(resolved.requested);
  // A path with no parent folder gives no entry at all.
  if (!dir)
    return std::nullopt;

  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> frontmatter_error;
  std::vector<std::string> files;
  bool no_git_entry = false;
  if (kind != FileKind::Skill) {
    name = display_path(file_name(resolved.requested).value_or(""));
  } else {
    std::optional<std::string> frontmatter_name;
    // A SKILL.md that cannot be read still gets an entry; the read error becomes its
    // frontmatterError.
    auto text = read_text_file(resolved.real);
    if (!text) {
      frontmatter_error = text.error();
    } else {
      auto fm = parse_frontmatter(text->text);
      frontmatter_name = std::move(fm.name);
      description = std::move(fm.description);
      frontmatter_error = std::move(fm.error);
    }
    name = frontmatter_name ? *frontmatter_name : display_path(file_name(*dir).value_or(""));
    files = collect_files(*dir, &no_git_entry);
  }

  std::optional<std::string> link_target;
  if (link) {
    // For a skill, the target shown is the folder holding the real SKILL.md. For example, a real
    // path of "/a/b/SKILL.md" gives "/a/b".
    link_target = kind == FileKind::Skill ? parent_path(resolved.real).value_or(resolved.real)
                                          : resolved.real;
  }

  // repo_of runs only after collect_files, so the ".git" flag it receives is already set.
  const auto repo = repo_of(no_git_entry);

  Json entry = Json::object();
  entry["path"] = display_path(resolved.requested);
  entry["dir"] = display_path(*dir);
  entry["kind"] = file_kind_name(kind);
  entry["name"] = name;
  entry["description"] = optional_text(description);
  entry["frontmatterError"] = optional_text(frontmatter_error);
  entry["isLink"] = link;
  entry["linkTarget"] = link_target ? Json(display_path(*link_target)) : Json(nullptr);
  entry["realPath"] = display_path(resolved.real);
  entry["size"] = st.size;
  entry["modified"] = unix_ms(st.mtime_sec, st.mtime_nsec);
  entry["repo"] = repo ? Json(display_path(*repo)) : Json(nullptr);
  entry["files"] = files;
  return entry;
}

// One listing's view of the disk. Resolution, link tests and repository lookups give what
// the general ones give, but each canonical form, link state and marker test is asked of
// the file system once per listing, and what the walk has already seen is not asked again:
// a folder entry that is no link has the canonical form of its folder joined with its
// name, and a SKILL.md that is no link has the metadata of its own lstat.
class ListingView {
 public:
  // Only a reference to `roots` is kept, so the roots must outlive the view. Every allowed file
  // and skill folder is split into components once, so that resolve compares vectors instead of
  // calling resolve_skill_path.
  explicit ListingView(const std::vector<SkillRoot>& roots) : roots_(roots) {
    for (const auto& root : roots) {
      repo_dirs_.push_back(canonical_repo_dir(root));
      std::vector<std::vector<std::string>> files;
      for (const auto& f : allowed_files(root))
        files.push_back(path_components(f));
      file_parts_.push_back(std::move(files));
      std::vector<std::vector<std::string>> dirs;
      for (const auto& d : skill_dirs(root))
        dirs.push_back(path_components(d));
      dir_parts_.push_back(std::move(dirs));
      files_.push_back(allowed_files(root));
      dirs_.push_back(skill_dirs(root));
    }
  }

  // The folder's sub-folders, each with what the listing told about it.
  std::vector<Subdir> subdirs(const std::string& folder) {
    auto dirs = subdirs_of(folder);
    // The parent's canonical form is looked up only when there is a sub-folder to derive from it.
    // For example, "/real/s" plus "foo" gives "/real/s/foo" for a non-link entry.
    const auto canonical = dirs.empty() ? std::nullopt : canonical_of(folder);
    for (const auto& d : dirs) {
      links_.emplace(d.path, d.link);
      if (!d.link && canonical)
        canonical_.emplace(d.path, join_path(*canonical, d.name));
    }
    return dirs;
  }

  // Whether `folder` joined with `name` is a regular file now, links followed.
  bool regular_file_in(const std::string& folder, const std::string& name, std::string& path) {
    // `path` is written before any test, so the caller's variable holds the joined path even when
    // the answer is false.
    path = join_path(folder, name);
    auto st = os::link_status(path);
    if (!st)
      return false;
    // A link's target is not cached as canonical; only its link state is recorded.
    if (st->type == os::FileType::Symlink) {
      links_.emplace(path, true);
      return is_regular_file(path);
    }
    if (st->type != os::FileType::Regular)
      return false;
    links_.emplace(path, false);
    if (auto canonical = canonical_of(folder)) {
      auto real = join_path(*canonical, name);
      canonical_.emplace(path, real);
      // The lstat of a non-link file equals its stat, so it is stored under the real path. That
      // entry is exactly what entry's beside_walk later detects.
      statuses_.emplace(std::move(real), *st);
    }
    return true;
  }

  std::optional<Json> entry(const std::string& file) {
    auto resolved = resolve(file);
    if (!resolved)
      return std::nullopt;
    auto st = status_of(resolved->real);
    if (!st)
      return std::nullopt;
    const bool link = is_link_path(*resolved);
    // A SKILL.md that is no link lies in the very folder its skill's files walk listed.
    const bool beside_walk = statuses_.contains(resolved->real);
    // When the walk's own listing showed no ".git", the finder is told the folder is unmarked and
    // skips that marker test. This applies only when the listed folder is the real parent, which
    // holds for a non-link SKILL.md.
    return describe(*resolved, *st, link, [&](bool no_git_entry) {
      if (no_git_entry && beside_walk) {
        if (auto folder = parent_path(resolved->real))
          repos_.note_unmarked(std::move(*folder));
      }
      return repos_.find(resolved->real);
    });
  }

 private:
  // Failures are cached too, so a missing path is asked about once per listing.
  std::optional<std::string> canonical_of(const std::string& path) {
    if (auto known = canonical_.find(path); known != canonical_.end())
      return known->second;
    auto real = canonicalize_existing(path);
    auto value = real ? std::optional<std::string>(*real) : std::nullopt;
    canonical_.emplace(path, value);
    return value;
  }

  bool link(const std::string& path) {
    if (auto known = links_.find(path); known != links_.end())
      return known->second;
    const bool value = skills::is_link(path);
    links_.emplace(path, value);
    return value;
  }

  // Only statuses seeded by the walk are cached; a fresh lookup is not stored.
  std::optional<os::FileStatus> status_of(const std::string& real) {
    if (auto known = statuses_.find(real); known != statuses_.end())
      return known->second;
    auto st = os::status(real);
    return st ? std::optional<os::FileStatus>(*st) : std::nullopt;
  }

  // A root that is no repository admits every path; a repository root whose canonical form is
  // unknown admits none.
  bool repo_contains(std::size_t index, const std::string& real) const {
    const auto& repo = repo_dirs_[index];
    return !repo.is_repo || (repo.canonical && path_starts_with(real, *repo.canonical));
  }

  // resolve_skill_path, its messages dropped.
  std::optional<ResolvedPath> resolve(const std::string& path) {
    // Relative paths and any ".." component are refused before matching. Roots are tried in order
    // and the first match decides.
    if (!is_absolute_path(path))
      return std::nullopt;
    const auto parts = path_components(path);
    for (const auto& c : parts) {
      if (c == "..")
        return std::nullopt;
    }
    const std::string requested = join_components(parts);
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      for (std::size_t k = 0; k < files_[i].size(); ++k) {
        if (parts == file_parts_[i][k])
          return allowed_file_rule(requested, files_[i][k], i);
      }
      for (std::size_t k = 0; k < dirs_[i].size(); ++k) {
        const auto& d = dir_parts_[i][k];
        if (parts.size() > d.size() && std::equal(d.begin(), d.end(), parts.begin()))
          return skill_folder_rule(requested, dirs_[i][k], parts[d.size()], i);
      }
    }
    // Only a target of a linked skill folder is left; a listed file never gets here.
    auto resolved = resolve_skill_path(roots_, path);
    return resolved ? std::optional<ResolvedPath>(std::move(*resolved)) : std::nullopt;
  }

  std::optional<ResolvedPath> allowed_file_rule(const std::string& requested,
                                                const std::string& file, std::size_t index) {
    // The real parent must equal the canonical folder of the allowed file. For example,
    // "/r/AGENTS.md" linking to "/r/docs/x.md" has the real parent "/r/docs", which differs from
    // "/r", so the file is refused.
    auto real = canonical_of(requested);
    const auto folder = parent_path(file);
    if (!real || !folder)
      return std::nullopt;
    auto canonical_folder = canonical_of(*folder);
    const auto real_parent = parent_path(*real);
    if (!canonical_folder || !real_parent || !paths_equal(*real_parent, *canonical_folder))
      return std::nullopt;
    if (!repo_contains(index, *real))
      return std::nullopt;
    return ResolvedPath{requested, *real, *folder, {}, index, true};
  }

  std::optional<ResolvedPath> skill_folder_rule(const std::string& requested,
                                                const std::string& dir, const std::string& first,
                                                std::size_t index) {
    auto real = canonical_of(requested);
    auto canonical_dir = canonical_of(dir);
    auto canonical_entry = canonical_of(join_path(dir, first));
    if (!real || !canonical_dir || !canonical_entry || !repo_contains(index, *real))
      return std::nullopt;
    // The second test admits a linked skill folder. For example, with "/s/foo" linking to
    // "/x/foo", the real "/x/foo/SKILL.md" starts with "/x/foo".
    if (path_starts_with(*real, *canonical_dir) ||
        path_starts_with(*real, *canonical_entry)) {
      return ResolvedPath{requested, *real, dir, {}, index, false};
    }
    return std::nullopt;
  }

  bool is_link_path(const ResolvedPath& resolved) {
    return skills::is_link_path(resolved, [this](const std::string& p) { return link(p); });
  }

  const std::vector<SkillRoot>& roots_;
  std::vector<RepoDir> repo_dirs_;
  std::vector<std::vector<std::string>> files_;
  std::vector<std::vector<std::string>> dirs_;
  std::vector<std::vector<std::vector<std::string>>> file_parts_;
  std::vector<std::vector<std::vector<std::string>>> dir_parts_;
  // Requested path to its canonical form, or nothing when it could not be resolved.
  std::unordered_map<std::string, std::optional<std::string>> canonical_;
  // Path to whether it is itself a symbolic link.
  std::unordered_map<std::string, bool> links_;
  // Real path to the metadata the walk already read; a key here means a non-link SKILL.md found by
  // regular_file_in.
  std::unordered_map<std::string, os::FileStatus> statuses_;
  RepoRootFinder repos_;
};

}  // namespace

Result<Json> skills_roots(const SkillsState& state) {
  Json out = Json::array();
  for (const auto& root : build_roots(state))
    out.push_back(write_root_info(root_info(root)));
  return out;
}

Result<Json> skills_list(const SkillsState& state) {
  const auto roots = build_roots(state);
  // One view serves all roots, so the caches are shared across the whole listing.
  ListingView view(roots);
  Json out = Json::array();
  std::string skill_md;
  for (const auto& root : roots) {
    Json entries = Json::array();
    for (const auto& file : allowed_files(root)) {
      // An allowed file that is not a regular file, links followed, is left out without any
      // message.
      if (!is_regular_file(file))
        continue;
      if (auto entry = view.entry(file))
        entries.push_back(std::move(*entry));
    }
    for (const auto& dir : skill_dirs(root)) {
      for (const auto& skill : view.subdirs(dir)) {
        // A folder holding its own SKILL.md counts as one skill and is not searched any deeper.
        if (view.regular_file_in(skill.path, "SKILL.md", skill_md)) {
          if (auto entry = view.entry(skill_md))
            entries.push_back(std::move(*entry));
          continue;
        }
        for (const auto& inner : view.subdirs(skill.path)) {
          if (!view.regular_file_in(inner.path, "SKILL.md", skill_md))
            continue;
          if (auto entry = view.entry(skill_md))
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
  std::vector<std::string> paths;
  for (auto& dir : subdirs_of(folder))
    paths.push_back(std::move(dir.path));
  return paths;
}

std::optional<Json> build_skill_entry(const std::vector<SkillRoot>& roots, std::string_view file) {
  auto resolved = resolve_skill_path(roots, file);
  if (!resolved)
    return std::nullopt;
  auto st = os::status(resolved->real);
  if (!st)
    return std::nullopt;
  const bool link = is_link_path(*resolved);
  // Every lookup here is uncached and the ".git" flag is ignored, so this call can cost more than
  // a listing entry does.
  return describe(*resolved, *st, link, [&](bool) { return find_repo_root(resolved->real); });
}

std::vector<std::string> collect_skill_files(std::string_view skill_dir) {
  // A null flag pointer tells collect_files to skip the ".git" test.
  return collect_files(skill_dir, nullptr);
}

}  // namespace vantle::skills
