#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/state.hpp"
#include "support/result.hpp"

// Path resolution: whether a path from the page is authorised, and by what. On Linux every
// comparison of components is exact: file systems tell letter case apart, so a case-folded
// match would authorise a different folder. The "_ci" names are kept for their role.
namespace vantle::skills {

struct ResolvedPath {
  std::string requested;                 // the request rebuilt from its components
  std::string real;                      // its canonical form
  std::string folder;                    // what authorised it
  std::vector<std::string> linked_from;  // links to the chosen target (rule 3 only)
  std::size_t root_index = 0;
  bool single_file = false;
};

struct LinkCandidate {
  std::string link;    // the skill folder as listed joined with the entry's name
  std::string target;  // canonical
  std::size_t root_index = 0;
};

Result<ResolvedPath> resolve_skill_path(const std::vector<SkillRoot>& roots, std::string_view path);

// The canonical path, or "No existe: " + the path.
Result<std::string> canonicalize_existing(std::string_view path);

// Nothing for a built-in root; for a repository root its canonical folder, or a failure
// (the message is dropped).
struct RepoDir {
  bool is_repo = false;
  std::optional<std::string> canonical;  // absent when it cannot be canonicalised
};
RepoDir canonical_repo_dir(const SkillRoot& root);

// Paths compare component by component and exactly, letter case included: a folder whose
// name differs only in case is another folder on Linux and is not authorised.
// The rest of `path` after `prefix` (possibly empty), or nothing when it does not match.
std::optional<std::string> strip_path_prefix(std::string_view path, std::string_view prefix);
bool path_starts_with(std::string_view path, std::string_view prefix);
bool paths_equal(std::string_view a, std::string_view b);

// The candidate chosen for `requested`/`real` (deepest target, later wins a tie).
std::optional<std::size_t> deepest_link_match(const std::vector<LinkCandidate>& candidates,
                                              std::string_view requested, std::string_view real);
// The link of every candidate whose target equals `target`, in collection order.
std::vector<std::string> links_to_target(const std::vector<LinkCandidate>& candidates,
                                         std::string_view target);

// True when the path itself, not followed, is a symbolic link.
bool is_link(std::string_view path);
// True when the file, or a folder between it and its authorising folder, is a link; `link`
// tells whether one path is (a listing passes the answers it already has).
bool is_link_path(const ResolvedPath& resolved,
                  const std::function<bool(const std::string&)>& link = [](const std::string& p) {
                    return is_link(p);
                  });

}  // namespace vantle::skills
