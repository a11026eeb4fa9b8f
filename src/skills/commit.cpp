#include "skills/commit.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "skills/blocking.hpp"
#include "skills/confirm.hpp"
#include "skills/git.hpp"
#include "skills/paths.hpp"
#include "skills/resolve.hpp"
#include "support/text.hpp"

namespace vantle::skills {
namespace {

// The text up to the first line feed, without a carriage return before it, trimmed.
std::string first_line(std::string_view output) {
  auto line = output.substr(0, output.find('\n'));
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  return std::string(support::trim(line));
}

}  // namespace

Json write_commit_result(const CommitResult& r) {
  Json out = Json::object();
  out["repo"] = r.repo;
  out["relPath"] = r.rel_path;
  out["commit"] = r.commit;
  out["summary"] = r.summary;
  return out;
}

Result<CommitResult> commit_file_task(SkillsState& state, DialogPort& dialogs,
                                      std::string_view path, std::string_view message) {
  // Held through the dialog and the git runs, each bounded, and released on every way out.
  std::lock_guard write(state.write_lock);

  const auto roots = build_roots(state);
  auto resolved = resolve_skill_path(roots, path);
  if (!resolved)
    return fail(resolved.error());
  const std::string& real = resolved->real;

  const std::string trimmed(support::trim(message));
  if (trimmed.empty())
    return fail("Escribe un mensaje para el commit");
  if (support::code_point_count(trimmed) > MAX_COMMIT_MESSAGE_CHARS) {
    return fail("El mensaje del commit es demasiado largo");
  }

  const auto repo = find_repo_root(real);
  if (!repo)
    return fail(std::string(NOT_IN_A_REPO));
  auto rel = repo_relative_path(*repo, real);
  if (!rel)
    return fail(rel.error());
  // git judges the repository before the user is asked: one it refuses gets its message.
  // The git folder it found, and the common folder that one names, are then pinned, by path
  // and by identity: git is told the git folder, and never looks for it through ".git"
  // again.
  const auto pinned_repo = pin_repository(*repo);
  if (!pinned_repo)
    return fail(pinned_repo.error());
  const std::string& git_dir = pinned_repo->git_dir;

  // A save grant never covers a commit: the key carries the action.
  const std::string shown_rel = display_path(*rel);
  const CommitConfirm request{real, *repo, shown_rel, trimmed};
  if (auto allowed = confirm_change(state, dialogs, request); !allowed) {
    return fail(allowed.error());
  }

  // A folder on the way, or ".git", may have been swapped while the dialog was open: the
  // path must still be authorised and lead to the same file in the same repository, whose
  // ".git" leads to the same git folder, still the same folder.
  auto now = resolve_skill_path(build_roots(state), path);
  if (!now)
    return fail(now.error());
  if (!paths_equal(now->real, real) || find_repo_root(now->real) != repo ||
      !still_pinned(*pinned_repo, *repo)) {
    return fail("El archivo cambió de sitio mientras se pedía permiso: " + display_path(path));
  }

  // Each run stands on its own: a staged file or a commit made is not undone when a later
  // run fails. The path is one literal name to git, never a pattern. Staging reads what any
  // reading run reads (attributes, excludes, the object store), so it is bounded as they
  // are; the commit runs the user's hooks, which get a limit of their own.
  const std::vector<std::string> pinned{"--git-dir=" + git_dir, "--work-tree=" + *repo};
  auto literal = pinned;
  literal.insert(literal.end(), LITERAL_PATHS.begin(), LITERAL_PATHS.end());
  if (auto added = run_git(*repo, {"add", "--", *rel}, literal, reading_bound()); !added)
    return fail(added.error());
  auto committed = run_git(*repo, {"commit", "-m", trimmed, "--", *rel}, literal, commit_bound());
  if (!committed)
    return fail(committed.error());
  auto head = run_git(*repo, {"rev-parse", "--short", "HEAD"}, pinned, reading_bound());
  if (!head)
    return fail(head.error());

  CommitResult r;
  r.repo = display_path(*repo);
  r.rel_path = shown_rel;
  r.commit = std::string(support::trim(*head));
  r.summary = first_line(*committed);
  return r;
}

Result<Json> skills_commit(SkillsState& state, DialogPort& dialogs, BlockingPool& pool,
                           std::string path, std::string message) {
  auto result = run_blocking_task(
      pool, [&state, &dialogs, path = std::move(path), message = std::move(message)] {
        return commit_file_task(state, dialogs, path, message);
      });
  if (!result)
    return fail(result.error());
  return write_commit_result(*result);
}

}  // namespace vantle::skills
