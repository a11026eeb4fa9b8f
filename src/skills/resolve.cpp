#include "skills/resolve.hpp"

#include "os/fs.hpp"
#include "skills/paths.hpp"

namespace vantle::skills {
namespace {

std::string outside_message(const std::string& requested) {
  return "Fuera de las carpetas autorizadas: " + display_path(requested) +
         ". Añade el repo en «Carpetas» o elige otro archivo.";
}

// The components of `path` after those of `prefix`, compared byte for byte.
std::optional<std::vector<std::string>> rest_after(std::string_view path, std::string_view prefix) {
  auto p = path_components(path);
  const auto q = path_components(prefix);
  if (q.size() > p.size())
    return std::nullopt;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i])
      return std::nullopt;
  }
  return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(q.size()), p.end());
}

bool repo_contains(const RepoDir& repo, std::string_view real) {
  return !repo.is_repo || (repo.canonical && path_starts_with(real, *repo.canonical));
}

Result<ResolvedPath> allowed_file_rule(const std::string& requested, const std::string& file,
                                       const RepoDir& repo, std::size_t index) {
  auto real = canonicalize_existing(requested);
  if (!real)
    return fail(real.error());
  const auto folder = parent_path(file);
  if (!folder)
    return fail("Ruta sin carpeta");
  auto canonical_folder = canonicalize_existing(*folder);
  if (!canonical_folder)
    return fail(canonical_folder.error());
  // The file itself must sit in that folder: a link to a file elsewhere is refused, while
  // links among the folders above it are not.
  const auto real_parent = parent_path(*real);
  if (!real_parent || !paths_equal(*real_parent, *canonical_folder)) {
    return fail(outside_message(requested));
  }
  if (!repo_contains(repo, *real))
    return fail(outside_message(requested));
  return ResolvedPath{requested, *real, *folder, {}, index, true};
}

Result<ResolvedPath> skill_folder_rule(const std::string& requested, const std::string& dir,
                                       const std::string& first, const RepoDir& repo,
                                       std::size_t index) {
  auto real = canonicalize_existing(requested);
  if (!real)
    return fail(real.error());
  auto canonical_dir = canonicalize_existing(dir);
  if (!canonical_dir)
    return fail(canonical_dir.error());
  auto canonical_entry = canonicalize_existing(join_path(dir, first));
  if (!canonical_entry)
    return fail(canonical_entry.error());
  if (!repo_contains(repo, *real))
    return fail(outside_message(requested));
  // The second form admits a skill folder that is itself a link: everything under it is
  // accepted wherever it leads (for a repository root, only inside the repository).
  if (path_starts_with(*real, *canonical_dir) || path_starts_with(*real, *canonical_entry)) {
    return ResolvedPath{requested, *real, dir, {}, index, false};
  }
  return fail(outside_message(requested));
}

std::vector<LinkCandidate> collect_link_candidates(const std::vector<SkillRoot>& roots) {
  std::vector<LinkCandidate> candidates;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const RepoDir repo = canonical_repo_dir(roots[i]);
    for (const auto& dir : skill_dirs(roots[i])) {
      auto entries = os::list_directory_entries(dir);
      if (!entries)
        continue;
      for (const auto& entry : *entries) {
        const std::string link = join_path(dir, entry.name);
        if (!is_link(link))
          continue;
        auto target = canonicalize_existing(link);
        if (!target)
          continue;
        if (!repo_contains(repo, *target))
          continue;
        if (!os::is_directory(*target))
          continue;
        if (!parent_path(*target))
          continue;
        candidates.push_back(LinkCandidate{link, *target, i});
      }
    }
  }
  return candidates;
}

bool strictly_below(std::string_view path, std::string_view folder) {
  auto rest = rest_after(path, folder);
  return rest && !rest->empty();
}

Result<ResolvedPath> linked_target_rule(const std::vector<SkillRoot>& roots,
                                        const std::string& requested) {
  const auto candidates = collect_link_candidates(roots);
  bool any_below = false;
  for (const auto& c : candidates)
    any_below = any_below || strictly_below(requested, c.target);
  if (!any_below)
    return fail(outside_message(requested));
  auto real = canonicalize_existing(requested);
  if (!real)
    return fail(real.error());
  const auto chosen = deepest_link_match(candidates, requested, *real);
  if (!chosen)
    return fail(outside_message(requested));
  const auto& match = candidates[*chosen];
  return ResolvedPath{requested,        *real,
                      match.target,     links_to_target(candidates, match.target),
                      match.root_index, false};
}

}  // namespace

Result<std::string> canonicalize_existing(std::string_view path) {
  auto real = os::real_path(path);
  if (!real)
    return fail("No existe: " + display_path(path));
  return *real;
}

RepoDir canonical_repo_dir(const SkillRoot& root) {
  if (!root.is_repo)
    return RepoDir{false, std::nullopt};
  auto real = canonicalize_existing(root.path);
  return RepoDir{true, real ? std::optional<std::string>(*real) : std::nullopt};
}

std::optional<std::string> strip_path_prefix(std::string_view path, std::string_view prefix) {
  auto rest = rest_after(path, prefix);
  if (!rest)
    return std::nullopt;
  return join_components(*rest);
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  return rest_after(path, prefix).has_value();
}

bool paths_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::optional<std::size_t> deepest_link_match(const std::vector<LinkCandidate>& candidates,
                                              std::string_view requested, std::string_view real) {
  std::optional<std::size_t> best;
  std::size_t best_depth = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& target = candidates[i].target;
    if (!strictly_below(requested, target) || !path_starts_with(real, target))
      continue;
    const std::size_t depth = path_components(target).size();
    if (!best || depth >= best_depth) {
      best = i;
      best_depth = depth;
    }
  }
  return best;
}

std::vector<std::string> links_to_target(const std::vector<LinkCandidate>& candidates,
                                         std::string_view target) {
  std::vector<std::string> links;
  for (const auto& c : candidates) {
    if (paths_equal(c.target, target))
      links.push_back(c.link);
  }
  return links;
}

bool is_link(std::string_view path) {
  auto st = os::link_status(path);
  return st && st->type == os::FileType::Symlink;
}

bool is_link_path(const ResolvedPath& resolved,
                  const std::function<bool(const std::string&)>& link) {
  if (resolved.single_file)
    return link(resolved.requested);
  std::optional<std::string> p = resolved.requested;
  while (p) {
    if (!path_starts_with(*p, resolved.folder))
      return false;
    if (link(*p))
      return true;
    p = parent_path(*p);
  }
  return false;
}

// A path from the page is authorised by exactly one of three rules, tried root by root in
// list order, and its canonical form must not leave what authorised it:
// 1. an allowed single file of a root (CLAUDE.md, AGENTS.md): the file itself must sit in
//    that file's canonical folder, so a link to a file elsewhere is refused;
// 2. a path inside one of a root's skill folders: its canonical form must lie under the
//    canonical skill folder or under the canonical form of the skill's own entry there (a
//    skill folder that is itself a link);
// 3. failing both, a path inside the target folder of a linked skill folder: the deepest
//    such target (the later one on a tie) authorises it.
// For a repository root the canonical path must stay inside the canonical repository.
Result<ResolvedPath> resolve_skill_path(const std::vector<SkillRoot>& roots,
                                        std::string_view path) {
  if (!is_absolute_path(path))
    return fail("La ruta tiene que ser absoluta");
  const auto components = path_components(path);
  for (const auto& c : components) {
    if (c == "..")
      return fail("La ruta no puede contener «..»");
  }
  const std::string requested = join_components(components);

  for (std::size_t i = 0; i < roots.size(); ++i) {
    const RepoDir repo = canonical_repo_dir(roots[i]);
    for (const auto& file : allowed_files(roots[i])) {
      auto rest = rest_after(requested, file);
      if (rest && rest->empty())
        return allowed_file_rule(requested, file, repo, i);
    }
    for (const auto& dir : skill_dirs(roots[i])) {
      auto rest = rest_after(requested, dir);
      if (rest && !rest->empty())
        return skill_folder_rule(requested, dir, rest->front(), repo, i);
    }
  }
  return linked_target_rule(roots, requested);
}

}  // namespace vantle::skills
