#include "context/version.hpp"

#include <gtest/gtest.h>

namespace vantle::context {
namespace {

TEST(ParseAppVersion, ReadsThePackageVersion) {
  auto v = parse_app_version("0.5.0");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 5u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_EQ(v->pre_release, "");
  EXPECT_EQ(v->build, "");
  EXPECT_EQ(v->text(), "0.5.0");
}

TEST(ParseAppVersion, AcceptsTheGrammarsEdges) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  } cases[] = {
      {"1.2.3-alpha.1+build.5", 1, 2, 3, "alpha.1", "build.5"},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0-alpha0.01a", 1, 0, 0, "alpha0.01a", ""},  // leading zero in a mixed identifier
      {"1.0.0+001.0a", 1, 0, 0, "", "001.0a"},          // leading zeros are fine in build
      {"1.0.0+-", 1, 0, 0, "", "-"},
      {"18446744073709551615.0.10", 18446744073709551615u, 0, 10, "", ""},
  };
  for (const auto& c : cases) {
    auto v = parse_app_version(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre_release, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(ParseAppVersion, RefusesWhatTheGrammarForbids) {
  const char* cases[] = {
      "",                          // empty
      "1.2",                       // two numbers
      "1.2.3.4",                   // a fourth number
      "01.2.3",                    // leading zero in major
      "1.02.3",                    // leading zero in minor
      "1.2.03",                    // leading zero in patch
      "1.2.3-",                    // empty pre-release
      "1.2.3+",                    // empty build
      "1.2.3-a..b",                // empty identifier inside
      "1.2.3-a.",                  // dot at the end
      "1.2.3-.a",                  // dot at the start
      "1.2.3+a..b",                // empty build identifier
      "1.2.3-01",                  // numeric pre-release identifier with a leading zero
      "1.2.3-a.00",                // the same after a dot
      "18446744073709551616.0.0",  // 2^64
      "1.2.3-a_b",                 // a character outside the identifier set
      "1.2.3+a+b",                 // a second "+"
      "v1.2.3",                    // text before the numbers
      "1.2.3 ",                    // trailing space
      "1..3",                      // missing minor
      "-1.2.3",                    // sign
      "1.2.3-\xC3\xA9",            // non-ASCII
  };
  for (const char* text : cases) {
    auto v = parse_app_version(text);
    EXPECT_FALSE(v) << '"' << text << "\" parsed as " << (v ? v->text() : "");
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
}

TEST(ParseAppVersion, ErrorNamesTheUnexpectedCharacter) {
  auto v = parse_app_version("1.2.3.4");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("'.'"), std::string::npos) << v.error();
  auto w = parse_app_version("1.2.3-a_b");
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find("'_'"), std::string::npos) << w.error();
}

}  // namespace
}  // namespace vantle::context
