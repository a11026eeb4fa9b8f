#pragma once

#include <functional>
#include <memory>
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

// Runs the picker on the pool and waits for it, holding no lock; nothing when cancelled.
Result<std::optional<PickedLocation>> pick_repo_folder(DialogPort& dialogs, BlockingPool& pool);

// Adds the picked folder's canonical path to the roots file unless an equal entry is
// there, under `write_lock`, and answers its RootInfo.
Result<Json> add_picked_root(SkillsState& state, const PickedLocation& location);

// The whole command: the picker, then null when it was cancelled (the roots file is not
// read), else `add_picked_root` on the state, which is taken only once a folder was picked.
using StateSource = std::function<Result<std::shared_ptr<SkillsState>>()>;
Result<Json> skills_add_root(DialogPort& dialogs, BlockingPool& pool, const StateSource& take_state);

// Removes every entry equal to `path`; null on success.
Result<Json> skills_remove_root(SkillsState& state, std::string_view path);

}  // namespace vantle::skills
