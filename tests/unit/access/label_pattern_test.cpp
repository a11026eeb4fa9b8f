#include "access/label_pattern.hpp"

#include <gtest/gtest.h>

namespace vantle::access {
namespace {

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "mai", false},
      {"main", "", false},
      {"main", "main ", false},
      {"m*", "main", true},
      {"*n", "main", true},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"[ab]x", "bx", true},
      {"[a-c]x", "cx", true},
      {"[!ab]x", "bx", false},
      {"[!ab]x", "cx", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"", "", true},
      {"", "main", false},
  };
  for (const auto& c : cases) {
    auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.label), c.match) << c.pattern << " vs \"" << c.label << '"';
    EXPECT_EQ(p->source_text(), c.pattern);
  }
}

TEST(LabelPattern, RefusesPatternsThatDoNotCompile) {
  for (const char* pattern : {"[ab", "main\\", "[z-a]", "[!"}) {
    EXPECT_FALSE(LabelPattern::compile(pattern)) << pattern;
  }
}

}  // namespace
}  // namespace vantle::access
