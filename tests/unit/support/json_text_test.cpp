/*
 * Tests that parse_json_within_depth gives a document only for valid JSON nested at most 128
 * levels, and refuses megabyte-deep input, closed or unclosed.
 */
#include "support/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantle::support {
namespace {

std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ParseJsonWithinDepth, RefusesDeepDocumentsBeforeBuildingThem) {
  constexpr std::size_t MB = 1 << 20;
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  // Depth is the deepest path, not a total: two 127-level siblings inside one array reach 128 and
  // are read.
  const Case cases[] = {
      {"128 levels", nested_arrays(128), true},
      {"129 levels", nested_arrays(129), false},
      {"1 MB of nested arrays", nested_arrays(MB / 2), false},
      {"1 MB of unclosed arrays", std::string(MB, '['), false},
      {"deep, then not JSON", nested_arrays(200) + "x", false},
      {"shallow but not JSON", "[1,]", false},
      {"siblings do not add up", "[" + nested_arrays(127) + "," + nested_arrays(127) + "]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_json_within_depth(c.text);
    ASSERT_EQ(doc.has_value(), c.read);
    if (doc) {
      // The value read can be copied and printed like any other.
      const nlohmann::json copy = *doc;
      EXPECT_EQ(copy.dump(), c.text);
    }
  }
}

}  // namespace
}  // namespace vantle::support
