#pragma once

#include <optional>
#include <string_view>

#include "skills/json.hpp"
#include "skills/ports.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

// Adding a repository folder through the folder picker, and removing one, in the roots
// file. Both change the file only while they hold `write_lock`.
namespace vantle::skills {

// Shows the folder picker and blocks until it closes; nothing when it was cancelled.
std::optional<PickedLocation> pick_repo_folder_task(DialogPort& dialogs);

// The RootInfo of the picked folder (added when the file did not hold it yet), or null
// when the picker was cancelled. The picker runs on the pool with no lock held.
Result<Json> skills_add_root(SkillsState& state, DialogPort& dialogs, BlockingPool& pool);

// Removes every entry equal to `path`; null on success.
Result<Json> skills_remove_root(SkillsState& state, std::string_view path);

}  // namespace vantle::skills
