#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/result.hpp"

// Repositories are known only by their ".git" marker and through the user's own git.
namespace vantle::skills {

// The nearest folder above `file` holding a ".git" entry whose metadata can be read
// (links followed), spelled as the prefix of `file` it is. The file itself is never tested.
std::optional<std::string> find_repo_root(std::string_view file);

// find_repo_root for many files: what each folder's marker test found is kept, so files
// that share folders test each of them once. The answers are those of find_repo_root as
// long as no ".git" entry comes or goes meanwhile.
class RepoRootFinder {
 public:
  std::optional<std::string> find(std::string_view file);
  // The caller has just listed `folder` and found no ".git" entry in it.
  void note_unmarked(std::string folder) { unmarked_.insert(std::move(folder)); }

 private:
  std::unordered_map<std::string, std::optional<std::string>> known_;  // folder -> its repo
  std::unordered_set<std::string> unmarked_;
};

// The components of `file` below `repo` joined with "/", byte for byte as the file system
// names them (what git must receive; `display_path` makes the text for the page);
// "Ruta fuera del repo" when `repo` is not a proper prefix of it.
Result<std::string> repo_relative_path(std::string_view repo, std::string_view file);

// Git's own options that make every path after "--" one literal name, never a pattern.
inline const std::vector<std::string> LITERAL_PATHS{"--literal-pathspecs"};

// Runs "git -C <repo> <options...> <args...>" and answers its standard output (as text,
// nothing trimmed), or a message naming the operation (the first of `args`).
Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args,
                            const std::vector<std::string>& options = {});

// Where the ".git" entry of the folder `repo` leads, as a real path: a ".git" folder (links
// followed), or the folder that a ".git" file names on its "gitdir: " line (relative to
// `repo` unless absolute). Nothing when it leads to no folder.
std::optional<std::string> resolve_git_dir(std::string_view repo);

// The diff of one file against the last commit, or against the index when that fails, in
// git's own format. The file's text is converted as a commit would convert it (line ends,
// keywords, encoding) but never through a filter driver: a file that names one is taken
// as it is on disk. The repository's configuration cannot make it run a command (no
// filter, fsmonitor, external diff, textconv or fetch of a missing object), and nothing is
// written into the repository.
Result<std::string> git_diff(const std::string& repo, const std::string& relative_path);

}  // namespace vantle::skills
