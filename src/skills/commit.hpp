#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "skills/json.hpp"
#include "skills/ports.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

// Committing one authorised file of a repository with the user's own git.
namespace vantle::skills {

inline constexpr std::size_t MAX_COMMIT_MESSAGE_CHARS = 2000;

struct CommitResult {
  std::string repo;      // display text
  std::string rel_path;  // display text of the path git received
  std::string commit;    // abbreviated hash, no line break
  std::string summary;   // first line of git's report, possibly empty
};

Json write_commit_result(const CommitResult& result);

// The blocking work of a commit; holds `write_lock` from its first step to its last.
Result<CommitResult> commit_file_task(SkillsState& state, DialogPort& dialogs,
                                      std::string_view path, std::string_view message);

// The command body: runs the task on the blocking pool and waits for it.
Result<Json> skills_commit(SkillsState& state, DialogPort& dialogs, BlockingPool& pool,
                           std::string path, std::string message);

}  // namespace vantle::skills
