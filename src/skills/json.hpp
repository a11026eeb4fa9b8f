#pragma once

#include <nlohmann/json.hpp>

namespace vantle::skills {

// Command results keep the key order in which they are written.
using Json = nlohmann::ordered_json;

}  // namespace vantle::skills
