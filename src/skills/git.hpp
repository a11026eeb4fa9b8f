#pragma once

#include <cstdint>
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
// nothing trimmed), or a message naming the operation (the first of `args`). git never
// inherits the variables that would make it take another repository, index, object store
// or configuration (those `git rev-parse --local-env-vars` lists); the others stay.
Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args,
                            const std::vector<std::string>& options = {});

// Where the ".git" entry of the folder `repo` leads, as a real path: a ".git" folder (links
// followed), or the folder that a ".git" file names on its "gitdir: " line (relative to
// `repo` unless absolute). Nothing when it leads to no folder.
std::optional<std::string> resolve_git_dir(std::string_view repo);

// The one message for a file that no repository holds.
inline constexpr std::string_view NOT_IN_A_REPO = "El archivo no está en un repo git";

// A repository's git folder as git itself finds and judges it from the folder `repo`, and
// which files it and the work tree are.
struct PinnedRepository {
  std::string git_dir;  // real path
  std::uint64_t git_dir_device = 0;
  std::uint64_t git_dir_inode = 0;
  std::uint64_t work_tree_device = 0;
  std::uint64_t work_tree_inode = 0;
};

// Asks git for the git folder of `repo` as the user's own git would find it there: a
// repository git refuses (another user's, unless safe.directory admits it) answers git's
// own message. A ".git" that leads to no folder (`resolve_git_dir`) answers "El archivo no
// está en un repo git" before git runs, and so does a git folder other than the one it
// leads to.
Result<PinnedRepository> pin_repository(const std::string& repo);

// Whether `repo`'s ".git" still leads to the pinned git folder, and that folder and the
// work tree are still the same files, not others moved into their places.
bool still_pinned(const PinnedRepository& pinned, const std::string& repo);

// The diff of one file against the last commit, or against the index when that fails, in
// git's own format: the text of "git diff --no-color --no-ext-diff HEAD -- <path>", with
// git judging the repository's owner as it does for any command. Nothing of the
// repository runs (no hook, filter driver of any name, fsmonitor, external diff, textconv
// or fetch of a missing object) and nothing is written into it: git reads a copy of the
// index that lives in memory only. A work tree without an index gives the empty text.
Result<std::string> git_diff(const std::string& repo, const std::string& relative_path);

}  // namespace vantle::skills
