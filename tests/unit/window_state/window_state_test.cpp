/*
 * Tests merge_window_state, which writes a window's geometry under a label into JSON text and
 * keeps the other entries, and parse_window_state, which reads back the properties selected by a
 * mask and reports in present which of them it restored. The cases cover an exact round trip,
 * selective writes and reads, rejection of damaged or foreign content, and the replacement of
 * unreadable text on save.
 */
#include "shell/window_state_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;
using vantle::shell::merge_window_state;
using vantle::shell::parse_window_state;
using vantle::shell::WindowGeometry;

constexpr std::uint32_t FLAGS = 55;  // every property but visibility

// Negative x, maximized, and visible set to false show that visibility is neither written nor
// read.
WindowGeometry sample() {
  WindowGeometry g;
  g.width = 1010;
  g.height = 700;
  g.x = -20;
  g.y = 77;
  g.maximized = true;
  g.visible = false;
  g.decorated = false;
  g.fullscreen = false;
  return g;
}

TEST(WindowStateFile, SaveThenRestoreGivesTheSameValuesAndNoVisibility) {
  // Empty existing text starts a new document.
  const auto text = merge_window_state("", "main", sample(), FLAGS);
  const json doc = json::parse(text);
  EXPECT_FALSE(doc["main"].contains("visible"));
  EXPECT_EQ(doc["main"]["width"], 1010);

  // WindowGeometry{} supplies the value of every property that is not restored.
  auto saved = parse_window_state(text, "main", FLAGS, WindowGeometry{});
  ASSERT_TRUE(saved);
  const auto& g = saved->geometry;
  EXPECT_EQ(saved->present, FLAGS);
  EXPECT_EQ((std::tuple{g.width, g.height, g.x, g.y, g.maximized, g.decorated, g.fullscreen}),
            (std::tuple{1010, 700, -20, 77, true, false, false}));
  EXPECT_TRUE(g.visible) << "visibility keeps the default";

  // Saving the restored values again writes the very same file.
  EXPECT_EQ(merge_window_state(text, "main", g, FLAGS), text);
}

TEST(WindowStateFile, OnlyTheFlaggedPropertiesAreWrittenAndOthersKept) {
  // The "other" entry must survive both merges.
  auto text = merge_window_state(R"({"other":{"width":5,"height":6}})", "main", sample(), FLAGS);
  auto smaller = sample();
  smaller.width = 900;
  smaller.x = 3;
  // Size only: the position saved before stays.
  text = merge_window_state(text, "main", smaller, 1);
  const json doc = json::parse(text);
  EXPECT_EQ(doc["main"]["width"], 900);
  EXPECT_EQ(doc["main"]["x"], -20);
  EXPECT_EQ(doc["other"]["width"], 5);

  // Mask 2 reads only the position, so width keeps the default 0.
  auto only_position = parse_window_state(text, "main", 2, WindowGeometry{});
  ASSERT_TRUE(only_position);
  EXPECT_EQ(only_position->present, 2u);
  EXPECT_EQ(only_position->geometry.width, 0) << "size not asked for";
}

constexpr std::size_t MB = 1 << 20;

// Yields levels opening brackets followed by as many closing ones, 2 × levels characters in all.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(WindowStateFile, DamagedOrForeignContentRestoresNothingOfIt) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t present;  // 0: nothing restored
  };
  // Depth counts from the outer object: the outer and main objects make 2, and nested(126) brings
  // it to 128, which is accepted with size restored; nested(127) makes 129, which rejects the
  // whole file. Deep nesting outside main still rejects everything. A zero width drops only the
  // size while a valid x and y still restore the position.
  const Case cases[] = {
      {"128 levels", R"({"main":{"width":800,"height":600,"n":)" + nested(126) + "}}", 1},
      {"129 levels", R"({"main":{"width":800,"height":600,"n":)" + nested(127) + "}}", 0},
      {"1 MB of nested arrays", R"({"main":{"width":800,"height":600},"n":)" + nested(MB / 2) + "}",
       0},
      {"1 MB of unclosed arrays", std::string(MB, '['), 0},
      {"empty", "", 0},
      {"not JSON", "{\"main\":", 0},
      {"array", "[1,2]", 0},
      {"other label only", R"({"settings":{"width":800,"height":600}})", 0},
      {"entry not an object", R"({"main":[800,600]})", 0},
      {"strings instead of numbers", R"({"main":{"width":"800","height":"600"}})", 0},
      {"zero size, valid position", R"({"main":{"width":0,"height":600,"x":1,"y":2}})", 2},
      {"huge size", R"({"main":{"width":99999999,"height":600}})", 0},
      {"half a position", R"({"main":{"x":5,"maximized":false}})", 4},
      {"fraction", R"({"main":{"width":800.5,"height":600}})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = parse_window_state(c.text, "main", FLAGS, WindowGeometry{});
    // A failed parse counts as nothing restored.
    EXPECT_EQ(saved ? saved->present : 0u, c.present);
  }
}

TEST(WindowStateFile, ADamagedFileIsReplacedOnSave) {
  // Unparseable text is replaced by a fresh document holding the new entry.
  const auto text = merge_window_state("{\"main\":", "main", sample(), FLAGS);
  EXPECT_EQ(json::parse(text)["main"]["height"], 700);

  // Nesting over the limit makes the old text unreadable, so "other" is lost and only main's size
  // remains.
  const auto deep = R"({"other":{"width":5},"n":)" + nested(MB / 2) + "}";
  EXPECT_EQ(json::parse(merge_window_state(deep, "main", sample(), 1)),
            json::parse(R"({"main":{"width":1010,"height":700}})"));
}

}  // namespace
