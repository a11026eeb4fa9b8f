/*
 * Table-driven tests of classify_url, which sorts an address into a UrlKind under the production
 * policy, and of is_app_or_app_blob, APP_ORIGIN and SIGN_IN_PAGES. Case addresses carry {app}
 * marks that expand replaces with the configured host before Url::parse, so one table holds for
 * any build. make_policy builds the NavigationPolicy that every case uses. url turns a case's text
 * into a Url, reporting a parse failure without stopping the test. The final tests keep the origin
 * constant and the sign-in host table consistent with the parser's normal form.
 */
#include <gtest/gtest.h>

#include <string>

#include "build_config.hpp"
#include "start_url.hpp"
#include "policy/url_policy.hpp"

namespace {

using vantle::policy::UrlKind;
using vantle::support::Url;
namespace policy = vantle::policy;

// Cases name the production host as "{app}" (and "{APP}" upper-cased), so that they hold
// whatever host the build was configured with.
std::string expand(std::string text) {
  // E.g. a host app.example.test gives APP.EXAMPLE.TEST as the value for {APP}.
  std::string host = vantle::build::PRODUCTION_HOST;
  std::string upper = host;
  // The cast through unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each mark is replaced at every place it occurs, {app} first and then {APP}.
  for (auto [mark, value] : {std::pair{"{app}", host}, std::pair{"{APP}", upper}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, std::string_view(mark).size(), value);
    }
  }
  return text;
}

policy::NavigationPolicy make_policy() {
  // PRODUCTION_URL is dereferenced unchecked, and the other two fields are std::nullopt and false
  // for every case.
  return {*Url::parse(vantle::build::PRODUCTION_URL), std::nullopt, false};
}

Url url(const std::string& text) {
  // Marks are expanded before parsing, so the host under test is the configured one.
  auto parsed = Url::parse(expand(text));
  // A non-fatal failure: the case is reported with its unexpanded text and the test carries on.
  EXPECT_TRUE(parsed) << text;
  // On failure, about:invalid is returned so the caller still has a Url to classify; that parse is
  // itself dereferenced unchecked.
  return parsed ? *parsed : *Url::parse("about:invalid");
}

// One row of the table: an address with marks and the kind classify_url must give for it.
struct KindCase {
  const char* url;
  UrlKind kind;
};
// gtest uses this to print the parameter, so a failing row shows its address rather than raw
// bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.url;
}

class Classify : public ::testing::TestWithParam<KindCase> {};

TEST_P(Classify, SortsTheAddress) {
  const auto& c = GetParam();
  // Kinds are compared by url_kind_name so a mismatch prints names, and the message shows the
  // expanded address.
  EXPECT_EQ(policy::url_kind_name(policy::classify_url(url(c.url), make_policy())),
            policy::url_kind_name(c.kind))
      << expand(c.url);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Classify, ::testing::Values(
    // The application: only https on the production host and the default port.
    KindCase{"https://{app}/dashboard", UrlKind::App},
    KindCase{"HTTPS://{APP}/dashboard", UrlKind::App},
    KindCase{"https://{app}:443/dashboard", UrlKind::App},
    KindCase{"https://user:pw@{app}/x?q#f", UrlKind::App},
    KindCase{"https://{app}:8443/dashboard", UrlKind::External},
    KindCase{"http://{app}/dashboard", UrlKind::External},
    KindCase{"https://{app}./dashboard", UrlKind::External},
    KindCase{"https://evil.{app}/", UrlKind::External},
    KindCase{"https://{app}.evil.example/", UrlKind::External},
    KindCase{"https://{app}@evil.example/", UrlKind::External},
    // Local pages, whatever their path, only under the shell's own scheme; the local host
    // on the web is a loopback address anyone may answer.
    KindCase{"vantle://vantle.localhost/index.html", UrlKind::Internal},
    KindCase{"vantle://vantle.localhost/", UrlKind::Internal},
    KindCase{"VANTLE://other/x", UrlKind::Internal},
    KindCase{"http://vantle.localhost:8080/", UrlKind::Blocked},
    KindCase{"https://vantle.localhost/", UrlKind::Blocked},
    KindCase{"http://vantle.localhost/index.html", UrlKind::Blocked},
    KindCase{"https://VANTLE.localhost:1234/a/b", UrlKind::Blocked},
    KindCase{"about:blank", UrlKind::Internal},
    KindCase{"about:srcdoc", UrlKind::Internal},
    // Inert and blobs.
    KindCase{"data:text/html,<script>alert(1)</script>", UrlKind::Inert},
    KindCase{"data:,", UrlKind::Inert},
    KindCase{"blob:https://{app}/3f2a-uuid", UrlKind::AppBlob},
    KindCase{"blob:https://{app}:443/3f2a-uuid", UrlKind::AppBlob},
    KindCase{"blob:http://{app}/3f2a-uuid", UrlKind::Inert},
    KindCase{"blob:https://{app}:8443/3f2a-uuid", UrlKind::Inert},
    KindCase{"blob:https://evil.example/3f2a-uuid", UrlKind::Inert},
    KindCase{"blob:null/3f2a-uuid", UrlKind::Inert},
    KindCase{"blob:not a url", UrlKind::Inert},
    KindCase{"blob:blob:https://{app}/x", UrlKind::Inert},
    // Leaves through the system browser.
    KindCase{"mailto:someone@example.com", UrlKind::External},
    KindCase{"tel:+34600000000", UrlKind::External},
    KindCase{"https://example.com/", UrlKind::External},
    KindCase{"http://127.0.0.1:8080/", UrlKind::External},
    // Blocked schemes.
    KindCase{"file:///etc/passwd", UrlKind::Blocked},
    KindCase{"ftp://example.com/x", UrlKind::Blocked},
    KindCase{"ws://{app}/socket", UrlKind::Blocked},
    KindCase{"wss://{app}/socket", UrlKind::Blocked},
    KindCase{"javascript:alert(1)", UrlKind::Blocked},
    KindCase{"chrome://settings", UrlKind::Blocked},
    // Sign-in pages: exact host, case-sensitive path prefix, https only, port ignored.
    KindCase{"https://github.com/login", UrlKind::SignIn},
    KindCase{"https://github.com/login/oauth/authorize?client_id=x", UrlKind::SignIn},
    KindCase{"https://github.com/loginx", UrlKind::SignIn},
    KindCase{"https://github.com/session", UrlKind::SignIn},
    KindCase{"https://github.com/sessions/two-factor", UrlKind::SignIn},
    KindCase{"https://GitHub.com:8443/login", UrlKind::SignIn},
    KindCase{"https://github.com/settings", UrlKind::External},
    KindCase{"https://github.com/", UrlKind::External},
    KindCase{"https://github.com/Login", UrlKind::External},
    KindCase{"http://github.com/login", UrlKind::External},
    KindCase{"https://gist.github.com/login", UrlKind::External},
    KindCase{"https://github.com./login", UrlKind::External},
    KindCase{"https://accounts.google.com/", UrlKind::SignIn},
    KindCase{"https://accounts.google.com/o/oauth2/v2/auth", UrlKind::SignIn},
    KindCase{"https://www.google.com/accounts/login", UrlKind::SignIn},
    KindCase{"https://www.google.com/accounts", UrlKind::External},
    KindCase{"https://www.google.com/search?q=x", UrlKind::External},
    KindCase{"https://accounts.youtube.com/accounts/SetSID", UrlKind::SignIn},
    KindCase{"https://accounts.youtube.com/", UrlKind::External},
    KindCase{"https://login.microsoftonline.com/common/oauth2/v2.0/authorize", UrlKind::SignIn},
    KindCase{"https://login.microsoft.com/", UrlKind::SignIn},
    KindCase{"https://login.live.com/oauth20_authorize.srf", UrlKind::SignIn},
    KindCase{"https://account.live.com/proofs/Add", UrlKind::SignIn},
    KindCase{"https://account.live.com/identity/confirm", UrlKind::SignIn},
    KindCase{"https://account.live.com/", UrlKind::External},
    KindCase{"https://evil.login.live.com/", UrlKind::External}));
// clang-format on

TEST(Policy, AppOriginIsTheProductionUrlLessItsPath) {
  // The production URL must parse for the comparisons below to mean anything.
  auto production = Url::parse(vantle::build::PRODUCTION_URL);
  ASSERT_TRUE(production);
  EXPECT_EQ(production->origin(), policy::APP_ORIGIN);
  // Origin plus pathname must rebuild PRODUCTION_URL verbatim. That holds only if the URL carries
  // no query, fragment or other text the origin drops, and is already in the parser's written
  // form.
  EXPECT_EQ(std::string(policy::APP_ORIGIN) + production->pathname(),
            vantle::build::PRODUCTION_URL);
  // With no trailing slash, APP_ORIGIN followed by a path starting with "/" has a single slash.
  EXPECT_FALSE(policy::APP_ORIGIN.ends_with('/'));
}

TEST(Policy, AUrlWithoutSchemeIsBlocked) {
  // A default-made record, as an event may carry when the shell had no address to give.
  EXPECT_EQ(policy::classify_url(Url{}, make_policy()), UrlKind::Blocked);
  EXPECT_FALSE(policy::is_app_or_app_blob(Url{}, make_policy()));
}

TEST(Policy, AppOrAppBlobOnlyForTheApplicationAndItsBlobs) {
  const auto p = make_policy();
  // Both an application page and a blob whose inner origin is the application count.
  for (const char* yes : {"https://{app}/files/report.pdf", "blob:https://{app}/3f2a"}) {
    EXPECT_TRUE(policy::is_app_or_app_blob(url(yes), p)) << yes;
  }
  // Other in-window kinds (Internal, Inert, SignIn), foreign or null blobs, and the application's
  // host under http or wss do not count.
  for (const char* no :
       {"data:text/plain,x", "about:blank", "vantle://vantle.localhost/index.html",
        "https://vantle.localhost/x", "https://github.com/login", "https://accounts.google.com/",
        "blob:https://example.com/3f2a", "blob:null/3f2a", "http://{app}/x", "wss://{app}/x"}) {
    EXPECT_FALSE(policy::is_app_or_app_blob(url(no), p)) << no;
  }
}

// Sign-in hosts must be written as the parser writes them, so a parsed hostname can be compared
// with them directly.
TEST(Policy, EverySignInHostIsDistinctAndLowerCase) {
  for (std::size_t i = 0; i < policy::SIGN_IN_PAGES.size(); ++i) {
    const auto host = policy::SIGN_IN_PAGES[i].host;
    auto parsed = Url::parse("https://" + std::string(host) + "/");
    ASSERT_TRUE(parsed);
    // A table host that the parser would rewrite fails here.
    EXPECT_EQ(parsed->hostname(), host) << "not in the parser's normal form";
    // Each pair is compared once, with j running past i.
    for (std::size_t j = i + 1; j < policy::SIGN_IN_PAGES.size(); ++j) {
      EXPECT_NE(host, policy::SIGN_IN_PAGES[j].host);
    }
  }
}

}  // namespace
