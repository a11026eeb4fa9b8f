#pragma once

#include <string_view>

#include "skills/json.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

namespace vantle::skills {

// The package names and versions of the repository that holds an authorised file: its own
// package.json, then those one level inside "apps" and "packages"; the first value found
// for a name stays. A JSON object sorted by the names' bytes.
Result<Json> skills_repo_packages(const SkillsState& state, std::string_view path);

}  // namespace vantle::skills
