#include "skills/references.hpp"

#include "skills/git.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"
#include "support/text.hpp"

namespace vantle::skills {
namespace {

std::optional<bool> check_one(std::string_view reference, const std::string& base) {
  std::string_view rest = support::trim(reference);
  while (rest.starts_with("./"))
    rest.remove_prefix(2);
  if (rest.empty())
    return std::nullopt;
  // Only a plain relative path is looked up: a root or a ".." could leave the repository.
  // On Linux "/" alone separates, so "\" is part of a name.
  if (is_absolute_path(rest))
    return std::nullopt;
  for (const auto& component : path_components(rest)) {
    if (component == "..")
      return std::nullopt;
  }
  auto real = canonicalize_existing(join_path(base, rest));
  if (!real)
    return false;
  // A link inside the repository that leads out of it is not looked up either.
  if (!path_starts_with(*real, base))
    return std::nullopt;
  return true;
}

}  // namespace

std::vector<PathCheck> check_references(const std::vector<std::string>& refs,
                                        const std::optional<std::string>& base) {
  std::vector<PathCheck> out;
  const std::size_t count = std::min(refs.size(), MAX_CHECKED_REFS);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(PathCheck{refs[i], base ? check_one(refs[i], *base) : std::nullopt});
  }
  return out;
}

Result<Json> skills_check_paths(const SkillsState& state, std::string_view path,
                                const std::vector<std::string>& refs) {
  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  std::optional<std::string> base;
  if (auto repo = find_repo_root(resolved->real)) {
    if (auto canonical = canonicalize_existing(*repo))
      base = *canonical;
  }
  Json out = Json::array();
  for (const auto& check : check_references(refs, base)) {
    Json item = Json::object();
    item["reference"] = check.reference;
    item["exists"] = check.exists ? Json(*check.exists) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace vantle::skills
