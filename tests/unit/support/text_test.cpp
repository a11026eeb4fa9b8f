/*
 * Checks the text helpers for strict UTF-8 validity, lossy repair with one U+FFFD per maximal
 * subpart, trimming of Unicode white space at both ends, and counting and cutting by code point
 * rather than by byte.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace vantle::support {
namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"ascii", "abc", true},
      {"two-byte", "\xC3\xA9", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"lone continuation", "\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  // "\xF0\x9F\x98" is one maximal subpart (one U+FFFD); "\xC0" and "\xAF" are two.
  EXPECT_EQ(lossy_utf8("a\xF0\x9F\x98z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  EXPECT_EQ(trim(" \t\r\n a b \xC2\xA0\xE3\x80\x80"), "a b");  // NBSP and ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");       // zero-width space is not blank
  EXPECT_EQ(trim_end("  a \n"), "  a");
  EXPECT_EQ(trim("   "), "");
  // Trimming still works beside an invalid byte, which is left as it is rather than replaced.
  EXPECT_EQ(trim("\xFF "), "\xFF");
}

TEST(CodePoints, CountAndPrefix) {
  // A two-byte, a one-byte and a four-byte character count one each, so 7 bytes give 3.
  EXPECT_EQ(code_point_count("\xC3\xA9" "a\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(take_code_points("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  // Asking for more code points than the text holds returns the whole text.
  EXPECT_EQ(take_code_points("ab", 5), "ab");
}

}  // namespace
}  // namespace vantle::support
