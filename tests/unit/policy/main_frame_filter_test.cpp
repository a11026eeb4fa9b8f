/*
 * Checks that the main-frame content-blocking rules from main_frame_filter_rules agree with the
 * URL policy. A small evaluator replays the JSON rules in array order, with a later matching rule
 * overriding an earlier one. The expected shape is a first rule that blocks every http or https
 * top-frame document, then only rules that re-allow one pattern each. Other tests pin that shape,
 * tie the rule count to SIGN_IN_PAGES and check the regex escaping of filter_literal. The last
 * test compares the evaluator's verdict with classify_url over a table of addresses.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "build_config.hpp"
#include "start_url.hpp"
#include "policy/main_frame_filter.hpp"
#include "policy/url_policy.hpp"

namespace {

using vantle::policy::UrlKind;
using vantle::support::Url;
namespace policy = vantle::policy;

// The host the build was configured with, so the address table follows the build.
std::string app_host() {
  return vantle::build::PRODUCTION_HOST;
}

// What the filter does to a top-frame document: blocked unless a later rule lets it through.
bool filter_lets_through(const nlohmann::json& rules, const std::string& address) {
  // Starts unblocked, so an address that no rule matches is let through.
  bool blocked = false;
  for (const auto& rule : rules) {
    const auto& trigger = rule.at("trigger");
    // A rule is case-insensitive unless it sets url-filter-is-case-sensitive to true; a missing
    // key counts as false.
    auto flags = std::regex::ECMAScript;
    if (!trigger.value("url-filter-is-case-sensitive", false))
      flags |= std::regex::icase;
    // regex_search finds the pattern anywhere in the address, so only anchors written into the
    // pattern pin it to the start. A pattern that std::regex cannot compile throws and fails the
    // test.
    if (!std::regex_search(address, std::regex(trigger.at("url-filter").get<std::string>(), flags)))
      continue;
    // Action types other than the two below leave the verdict as it was.
    const std::string type = rule.at("action").at("type");
    if (type == "block")
      blocked = true;
    if (type == "ignore-previous-rules")
      blocked = false;
  }
  return !blocked;
}

// Pins the list's shape: the exact refusal rule comes first, followed only by re-allowing rules.
TEST(MainFrameFilter, RefusesEveryTopFrameWebDocumentFirst) {
  const auto rules = nlohmann::json::parse(policy::main_frame_filter_rules());
  ASSERT_TRUE(rules.is_array());
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules[0], nlohmann::json::parse(R"({
    "trigger": {"url-filter": "^https?://", "resource-type": ["document"],
                "load-context": ["top-frame"]},
    "action": {"type": "block"}})"));
  // The streamed index tags any failing expectation with the rule's position.
  for (std::size_t i = 1; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i].at("action").at("type"), "ignore-previous-rules") << i;
    // No alternation: WebKit refuses to compile it.
    EXPECT_EQ(rules[i].at("trigger").at("url-filter").get<std::string>().find('|'),
              std::string::npos);
  }
}

TEST(MainFrameFilter, OneRuleForEachHostAndPrefixOfTheTables) {
  const auto rules = nlohmann::json::parse(policy::main_frame_filter_rules());
  std::size_t expected = 2;  // the refusal and the application
  for (const auto& page : policy::SIGN_IN_PAGES) {
    std::size_t prefixes = 0;
    for (auto prefix : page.prefixes)
      prefixes += prefix.empty() ? 0 : 1;
    // A page whose prefixes are all empty still gets one host-wide rule. E.g. prefixes {"/login",
    // ""} add 1, and {"/login", "/session"} add 2.
    expected += prefixes == 0 ? 1 : prefixes;
  }
  EXPECT_EQ(rules.size(), expected);
  for (const auto& page : policy::SIGN_IN_PAGES) {
    bool found = false;
    for (const auto& rule : rules) {
      const std::string filter = rule.at("trigger").at("url-filter");
      // Each host, escaped as filter_literal writes it, must appear inside at least one filter.
      found = found || filter.find(policy::filter_literal(page.host)) != std::string::npos;
    }
    EXPECT_TRUE(found) << page.host;
  }
}

TEST(MainFrameFilter, LiteralEscapesEveryRegexCharacter) {
  EXPECT_EQ(policy::filter_literal("accounts.google.com"), "accounts\\.google\\.com");
  // Every ECMAScript metacharacter, backslash included, gets a backslash in front. The \\n here is
  // a backslash then n, so it comes out as two backslashes then n.
  EXPECT_EQ(policy::filter_literal("a*b+c?d^e$f(g)h[i]j{k}l|m\\n"),
            "a\\*b\\+c\\?d\\^e\\$f\\(g\\)h\\[i\\]j\\{k\\}l\\|m\\\\n");
  // Characters that are not metacharacters, such as the slash, pass through unchanged.
  EXPECT_EQ(policy::filter_literal("/login"), "/login");
  // Matched literally, a dot stands for itself alone.
  EXPECT_FALSE(std::regex_search("githubXcom", std::regex(policy::filter_literal("github.com"))));
}

// The filter lets through exactly what the policy keeps in the window, for addresses written
// as WebKit writes them.
TEST(MainFrameFilter, AgreesWithThePolicy) {
  const auto rules = nlohmann::json::parse(policy::main_frame_filter_rules());
  // Built the same way as make_policy in the URL policy tests, from the production URL.
  const policy::NavigationPolicy nav{*Url::parse(vantle::build::PRODUCTION_URL), std::nullopt,
                                     false};
  const std::string app = app_host();
  for (const std::string& text : {
           "https://" + app + "/dashboard",
           "https://" + app + ":443/dashboard",
           "https://user:pw@" + app + "/x?q#f",
           "https://" + app + ":8443/dashboard",
           "http://" + app + "/dashboard",
           "https://" + app + "./dashboard",
           "https://evil." + app + "/",
           "https://" + app + ".evil.example/",
           "https://" + app + "@evil.example/",
           "https://evil.example/@" + app + "/",
           "https://evil.example/?https://" + app + "/",
           std::string("http://vantle.localhost:8080/"),
           std::string("https://vantle.localhost/"),
           std::string("https://example.com/"),
           std::string("http://127.0.0.1:8080/"),
           std::string("https://github.com/login"),
           std::string("https://github.com/login/oauth/authorize?client_id=x"),
           std::string("https://github.com/loginx"),
           std::string("https://github.com/session"),
           std::string("https://GitHub.com:8443/login"),
           std::string("https://github.com/settings"),
           std::string("https://github.com/"),
           std::string("https://github.com/Login"),
           std::string("http://github.com/login"),
           std::string("https://gist.github.com/login"),
           std::string("https://github.com./login"),
           std::string("https://githubXcom/login"),
           std::string("https://evil.example/https://github.com/login"),
           std::string("https://accounts.google.com/"),
           std::string("https://accounts.google.com:444/o/oauth2/v2/auth"),
           std::string("https://accounts.google.com.evil.example/"),
           std::string("https://www.google.com/accounts/login"),
           std::string("https://www.google.com/accounts"),
           std::string("https://www.google.com/search?q=x"),
           std::string("https://accounts.youtube.com/accounts/SetSID"),
           std::string("https://accounts.youtube.com/"),
           std::string("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"),
           std::string("https://login.microsoft.com/"),
           std::string("https://login.live.com/oauth20_authorize.srf"),
           std::string("https://account.live.com/proofs/Add"),
           std::string("https://account.live.com/identity/confirm"),
           std::string("https://account.live.com/"),
           std::string("https://evil.login.live.com/"),
       }) {
    auto url = Url::parse(text);
    // An ASSERT inside the loop ends the whole test at the first address that does not parse.
    ASSERT_TRUE(url) << text;
    const UrlKind kind = policy::classify_url(*url, nav);
    // Only App and SignIn stay in the window, so the filter must block every other kind.
    const bool in_window = kind == UrlKind::App || kind == UrlKind::SignIn;
    // The filter is given url->href() rather than the literal text, so the patterns are checked
    // against the parser's serialization of each address.
    EXPECT_EQ(filter_lets_through(rules, url->href()), in_window)
        << url->href() << " is " << policy::url_kind_name(kind);
  }
}

}  // namespace
