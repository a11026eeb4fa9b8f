#include "access/url_pattern.hpp"

#include <gtest/gtest.h>

#include "access/rules.hpp"

namespace vantle::access {
namespace {

using Opt = std::optional<std::string>;

TEST(ConstructorString, SplitsIntoComponents) {
  struct Case {
    const char* input;
    UrlPatternInit want;
  } cases[] = {
      // A host without a port gets the empty port; nothing else is filled in.
      {"https://app.example.com", {"https", {}, {}, "app.example.com", "", {}, {}, {}}},
      {"https://example.com:8080/a/b?q=1#top",
       {"https", {}, {}, "example.com", "8080", "/a/b", "q=1", "top"}},
      // An escaped ":" separates the password; a bare one starts a named group.
      {"https://user\\:secret@example.com/x",
       {"https", "user", "secret", "example.com", "", "/x", {}, {}}},
      {"https://user:secret@example.com/x",
       {"https", "user:secret", {}, "example.com", "", "/x", {}, {}}},
      {"https://[::1]:8080/", {"https", {}, {}, "[::1]", "8080", "/", {}, {}}},
      // A special scheme's empty path before a query is "/".
      {"https://example.com?q", {"https", {}, {}, "example.com", "", "/", "q", {}}},
      {"https://example.com#f", {"https", {}, {}, "example.com", "", "/", "", "f"}},
      {"http{s}?://*.example.com/*", {"http{s}?", {}, {}, "*.example.com", "", "/*", {}, {}}},
      {"https://example.com:443", {"https", {}, {}, "example.com", "443", {}, {}, {}}},
      // Without "//" a non-special scheme goes straight to the path, past an empty host.
      {"foo:/bar", {"foo", {}, {}, "", "", "/bar", {}, {}}},
  };
  for (const auto& c : cases) {
    auto init = parse_constructor_string(c.input);
    ASSERT_TRUE(init) << c.input << ": " << init.error();
    EXPECT_EQ(init->protocol, c.want.protocol) << c.input;
    EXPECT_EQ(init->username, c.want.username) << c.input;
    EXPECT_EQ(init->password, c.want.password) << c.input;
    EXPECT_EQ(init->hostname, c.want.hostname) << c.input;
    EXPECT_EQ(init->port, c.want.port) << c.input;
    EXPECT_EQ(init->pathname, c.want.pathname) << c.input;
    EXPECT_EQ(init->search, c.want.search) << c.input;
    EXPECT_EQ(init->hash, c.want.hash) << c.input;
  }
}

TEST(ConstructorString, RefusesATextWithoutScheme) {
  for (const char* input : {"app.example.com", "//app.example.com", "/dashboard", ""}) {
    EXPECT_FALSE(parse_constructor_string(input)) << '"' << input << '"';
  }
}

TEST(UrlPatternCompile, GeneratesTheStandardRegularExpressions) {
  auto init = parse_constructor_string("https://*.example.com/books/:id?");
  ASSERT_TRUE(init);
  auto pattern = UrlPattern::compile(*init);
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ(pattern->protocol().regular_expression(), "^https$");
  EXPECT_EQ(pattern->username().regular_expression(), "^(.*)$");
  EXPECT_EQ(pattern->hostname().regular_expression(), "^(.*)\\.example\\.com$");
  EXPECT_EQ(pattern->port().regular_expression(), "^$");
  EXPECT_EQ(pattern->pathname().regular_expression(), "^\\/books(?:\\/([^\\/]+?))?$");
  EXPECT_EQ(pattern->search().regular_expression(), "^(.*)$");
}

TEST(UrlPatternCompile, RefusesBadComponents) {
  for (const char* input : {
           "https://example.com/(unclosed",
           "https://example.com/:a/:a",   // the same group name twice
           "https://example.com:8a/",     // a port that is not a number
           "https://example.com:70000/",  // a port out of range
           "https://example.com/([a-)",   // a regular expression that does not compile
           "ht tp://example.com/",        // a scheme with a space
       }) {
    auto init = parse_constructor_string(input);
    if (!init)
      continue;
    EXPECT_FALSE(UrlPattern::compile(*init)) << input;
  }
}

bool matches(const char* pattern_text, const char* url_text) {
  auto init = parse_constructor_string(pattern_text);
  EXPECT_TRUE(init) << pattern_text;
  if (!init)
    return false;
  auto pattern = UrlPattern::compile(*init);
  EXPECT_TRUE(pattern) << pattern_text << ": " << pattern.error();
  auto url = support::Url::parse(url_text);
  EXPECT_TRUE(url) << url_text;
  return pattern && url && pattern->matches(*url);
}

TEST(UrlPatternMatch, FollowsTheComponents) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://*.example.com/*", "https://a.example.com/x", true},
      {"https://*.example.com/*", "https://example.com/x", false},
      {"https://example.com/books/:id", "https://example.com/books/12", true},
      {"https://example.com/books/:id", "https://example.com/books/12/13", false},
      {"https://example.com/books/:id?", "https://example.com/books", true},
      {"https://example.com/books/*", "https://example.com/books/a/b/c", true},
      {"http{s}?://example.com/*", "http://example.com/", true},
      {"http{s}?://example.com/*", "https://example.com/", true},
      {"http{s}?://example.com/*", "ftp://example.com/", false},
      {"https://example.com/(\\d+)", "https://example.com/42", true},
      {"https://example.com/(\\d+)", "https://example.com/4x", false},
      // A named group where no delimiter applies takes any non-empty text.
      {"https://example.com/a?q=:v", "https://example.com/a?q=1&r", true},
      {"https://example.com/a?q=:v", "https://example.com/a?q=", false},
      // A "?" right after a wildcard makes it optional rather than starting the query.
      {"https://example.com/a/*?", "https://example.com/a", true},
      // A written default port is the same as none.
      {"https://example.com:443/*", "https://example.com/", true},
      {"https://example.com:8443/*", "https://example.com:8443/", true},
      {"https://example.com:8443/*", "https://example.com/", false},
      // Fixed text is canonicalised like the URL it is compared with.
      {"https://EXAMPLE.com/a%20b", "https://example.com/a b", true},
      {"https://example.com/a b", "https://example.com/a%20b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.url), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPatternMatch, LongInputsDoNotExhaustTheStack) {
  // A wildcard inside other text goes through the regular expression engine.
  auto init = parse_constructor_string("https://example.com/a/*/z");
  ASSERT_TRUE(init);
  auto pattern = UrlPattern::compile(*init);
  ASSERT_TRUE(pattern);
  const std::string long_path = "/a/" + std::string(200000, 'x') + "/z";
  EXPECT_TRUE(pattern->pathname().matches(long_path));
  EXPECT_FALSE(pattern->pathname().matches(long_path + "y"));
}

TEST(RemoteOriginPattern, AnOriginMatchesEveryPageOfIt) {
  auto origin = RemoteOriginPattern::parse("https://app.example.com");
  ASSERT_TRUE(origin) << origin.error();
  EXPECT_EQ(origin->source_text(), "https://app.example.com");
  const auto& c = origin->compiled();
  EXPECT_EQ(c.protocol().regular_expression(), "^https$");
  EXPECT_EQ(c.hostname().regular_expression(), "^app\\.example\\.com$");
  EXPECT_EQ(c.port().regular_expression(), "^$");
  for (const auto* component :
       {&c.username(), &c.password(), &c.pathname(), &c.search(), &c.hash()}) {
    EXPECT_EQ(component->regular_expression(), "^(.*)$");
  }
  // The path "/" and empty query or fragment widen to any, like an absent one.
  auto slash = RemoteOriginPattern::parse("https://app.example.com/?#");
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_EQ(slash->compiled().pathname().regular_expression(), "^(.*)$");
  EXPECT_EQ(slash->compiled().search().regular_expression(), "^(.*)$");
  EXPECT_EQ(slash->compiled().hash().regular_expression(), "^(.*)$");
  EXPECT_FALSE(RemoteOriginPattern::parse("app.example.com"));
}

}  // namespace
}  // namespace vantle::access
