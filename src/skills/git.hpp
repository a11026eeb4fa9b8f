#pragma once

#include <chrono>
#include <cstddef>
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

// What every git run may take. A run that starts no program of the user's (the diff's, the
// commit's first look, `git add`) reads for at most `reading` as one operation and holds at
// most `data_bytes` of data memory (enough for any repository's own work, since mapped
// pack files do not count, and far below what reading a device without end would take);
// `git commit`, which runs the user's hooks, gets `commit` and no data limit. Every run is
// killed once its two outputs together pass `output_bytes`.
struct GitLimits {
  std::chrono::seconds reading{20};
  std::chrono::seconds commit{300};
  std::uint64_t data_bytes = std::uint64_t{1} << 30;
  std::size_t output_bytes = std::size_t{8} << 20;
};

// The limits of this process: those above unless `set_git_limits` gave others (tests do,
// so that they need not wait minutes).
GitLimits git_limits();
void set_git_limits(const GitLimits& limits);

// One operation's bound, shared by all its runs: past `deadline` the run and all it started
// are killed and the answer is "git <operation>: no terminó en <limit> s".
struct GitBound {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::seconds limit{0};
  std::uint64_t data_limit = 0;  // 0: none
};
// A reading operation that starts now, and the commit run that starts now.
GitBound reading_bound();
GitBound commit_bound();

// Runs "git -C <repo> <options...> <args...>" within `bound` and answers its standard
// output (as text, nothing trimmed), or a message naming the operation (the first of
// `args`). git never inherits the variables that would make it take another repository,
// index, object store or configuration (those `git rev-parse --local-env-vars` lists), nor
// those that change how it reads a path (GIT_*_PATHSPECS) or where it stores new objects
// (GIT_QUARANTINE_PATH); the others stay.
Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args,
                            const std::vector<std::string>& options = {},
                            const GitBound& bound = reading_bound());

// Where the ".git" entry of the folder `repo` leads, as a real path: a ".git" folder (links
// followed), or the folder that a ".git" file names on its "gitdir: " line (relative to
// `repo` unless absolute). Nothing when it leads to no folder.
std::optional<std::string> resolve_git_dir(std::string_view repo);

// The one message for a file that no repository holds.
inline constexpr std::string_view NOT_IN_A_REPO = "El archivo no está en un repo git";

// A repository's git folder as git itself finds and judges it from the folder `repo`, and
// which files it, the common folder it shares with its other work trees and the work tree
// are.
struct PinnedRepository {
  std::string git_dir;  // real path
  std::uint64_t git_dir_device = 0;
  std::uint64_t git_dir_inode = 0;
  std::string common_dir;  // real path; the git folder itself unless a linked work tree's
  std::uint64_t common_dir_device = 0;
  std::uint64_t common_dir_inode = 0;
  std::uint64_t work_tree_device = 0;
  std::uint64_t work_tree_inode = 0;
};

// Where the git folder `git_dir` (a real path) keeps what it shares: the folder its
// "commondir" file names (relative to `git_dir` unless absolute, line breaks at the end
// left out), as a real path, or `git_dir` itself when it has no such file. Nothing when the
// file cannot be read as a regular file or leads to no folder.
std::optional<std::string> resolve_common_dir(std::string_view git_dir);

// Asks git, within `bound`, for the git folder of `repo` as the user's own git would find it
// there: a repository git refuses (another user's, unless safe.directory admits it) answers
// git's own message. A ".git" that leads to no folder (`resolve_git_dir`) answers "El
// archivo no está en un repo git" before git runs, and so does a git folder other than the
// one it leads to, a common folder other than the one its "commondir" names, or a work tree
// other than `repo` (core.worktree naming another folder).
Result<PinnedRepository> pin_repository(const std::string& repo,
                                        const GitBound& bound = reading_bound());

// Whether `repo`'s ".git" still leads to the pinned git folder, which still names the same
// common folder, and those folders and the work tree are still the same files, not others
// moved into their places.
bool still_pinned(const PinnedRepository& pinned, const std::string& repo);

// The diff of one file against the last commit, or against the index when there is no
// commit yet, in git's own format: the text of "git diff --no-color --no-ext-diff HEAD --
// <path>", in the repository a commit would take (`pin_repository`, whose git folder and
// work tree git is then told). All its runs share one reading bound; a run that fails for
// any other reason (its bound included) fails the diff. Nothing of the repository runs (no
// hook, filter driver of any name, fsmonitor, external diff, textconv or fetch of a missing
// object) and nothing is written into it: git reads a copy of the index that lives in memory
// only, and never turns it into a sparse index. A work tree without an index gives the
// empty text.
Result<std::string> git_diff(const std::string& repo, const std::string& relative_path);

}  // namespace vantle::skills
