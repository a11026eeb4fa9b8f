#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading JSON that comes from outside: a page, a repository, a file anyone may edit.
namespace vantle::support {

// How deeply arrays and objects from outside may nest. Copying, comparing or printing a JSON
// value walks it recursively, so this bounds the stack any such value can take.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// One JSON document, or nothing when the text is not JSON or nests arrays and objects more
// than `max_depth` levels deep. The depth is judged before any value is built.
std::optional<nlohmann::json> parse_json_within_depth(std::string_view text,
                                                      std::size_t max_depth = MAX_JSON_DEPTH);

// The text with every number that stands in a value's place written as "0", in one pass. The
// JSON reader stops at a number beyond the range of a double, which JSON allows; a reader that
// never uses a number's value reads the result instead. A text that is not JSON stays not JSON,
// and a JSON text keeps all its strings and its shape.
std::string zero_numbers(std::string_view text);

}  // namespace vantle::support
