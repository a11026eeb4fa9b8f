#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/json.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

// The two listing commands: the roots, and every root with its single files and skills.
namespace vantle::skills {

inline constexpr std::size_t MAX_LISTED_FILES = 50;

// The JSON array of every root's RootInfo.
Result<Json> skills_roots(const SkillsState& state);

// The JSON array of {"root", "entries"} per root.
Result<Json> skills_list(const SkillsState& state);

// The sub-folders of `folder` (links followed) as paths, sorted by name bytes; never fails.
std::vector<std::string> list_subdirs(std::string_view folder);

// One listed file as its JSON object, or nothing when it cannot be described.
std::optional<Json> build_skill_entry(const std::vector<SkillRoot>& roots, std::string_view file);

// The names beside a skill's SKILL.md, at most one sub-folder deep and at most
// MAX_LISTED_FILES of them, sorted by bytes.
std::vector<std::string> collect_skill_files(std::string_view skill_dir);

}  // namespace vantle::skills
