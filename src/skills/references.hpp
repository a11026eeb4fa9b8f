#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/json.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

namespace vantle::skills {

inline constexpr std::size_t MAX_CHECKED_REFS = 200;

struct PathCheck {
  std::string reference;       // as the page sent it
  std::optional<bool> exists;  // absent: not looked up
};

// Looks up the first MAX_CHECKED_REFS references under `base` (a canonical repository
// folder, or none).
std::vector<PathCheck> check_references(const std::vector<std::string>& refs,
                                        const std::optional<std::string>& base);

// The command: resolve the file, find its repository, check the references.
Result<Json> skills_check_paths(const SkillsState& state, std::string_view path,
                                const std::vector<std::string>& refs);

}  // namespace vantle::skills
