#include "skills/packages.hpp"

#include <map>

#include "skills/files.hpp"
#include "skills/git.hpp"
#include "skills/listing.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"

namespace vantle::skills {
namespace {

std::vector<std::string> candidate_files(const std::string& repo) {
  std::vector<std::string> files{join_path(repo, "package.json")};
  for (const char* group : {"apps", "packages"}) {
    for (const auto& dir : list_subdirs(join_path(repo, group))) {
      files.push_back(join_path(dir, "package.json"));
    }
  }
  return files;
}

// The document of one package.json, or nothing when it cannot be read or parsed.
std::optional<nlohmann::json> read_package_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text)
    return std::nullopt;
  // The JSON reader would skip a byte-order mark on its own; a document that starts with
  // one is not JSON.
  if (text->text.starts_with("\xEF\xBB\xBF"))
    return std::nullopt;
  auto doc = nlohmann::json::parse(text->text, nullptr, false);
  if (doc.is_discarded())
    return std::nullopt;
  return doc;
}

void add_packages(const nlohmann::json& doc, std::map<std::string, std::string>& versions) {
  if (!doc.is_object())
    return;
  const auto name = doc.find("name");
  const auto version = doc.find("version");
  if (name != doc.end() && version != doc.end() && name->is_string() && version->is_string()) {
    versions.try_emplace(name->get<std::string>(), version->get<std::string>());
  }
  for (const char* member : {"dependencies", "devDependencies"}) {
    const auto deps = doc.find(member);
    if (deps == doc.end() || !deps->is_object())
      continue;
    for (const auto& [dep, value] : deps->items()) {
      if (value.is_string())
        versions.try_emplace(dep, value.get<std::string>());
    }
  }
}

}  // namespace

Result<Json> skills_repo_packages(const SkillsState& state, std::string_view path) {
  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  std::map<std::string, std::string> versions;
  if (auto repo = find_repo_root(resolved->real)) {
    for (const auto& file : candidate_files(*repo)) {
      if (auto doc = read_package_file(file))
        add_packages(*doc, versions);
    }
  }
  Json out = Json::object();
  for (auto& [name, version] : versions)
    out[name] = version;
  return out;
}

}  // namespace vantle::skills
