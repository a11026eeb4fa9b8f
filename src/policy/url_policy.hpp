#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "build_config.hpp"
#include "policy/navigation_policy.hpp"
#include "support/url.hpp"

namespace vantle::policy {

// The kinds of address the main window's web view can meet; the hooks answer by kind.
enum class UrlKind : std::uint8_t {
  App = 0,
  SignIn = 1,
  Internal = 2,
  AppBlob = 3,
  Inert = 4,
  External = 5,
  Blocked = 6,
};

// "App", "SignIn", ... as the enumerators are spelled.
std::string_view url_kind_name(UrlKind kind);

// The production web application's origin: "https://" and its host, no port, no "/".
inline constexpr std::string_view APP_ORIGIN = build::APP_ORIGIN;

// A third-party sign-in page that may load inside the window: an exact host and the path
// prefixes admitted on it (none listed: every path).
struct SignInRule {
  std::string_view host;
  std::array<std::string_view, 2> prefixes;  // empty entries are unused
};

inline constexpr std::array<SignInRule, 8> SIGN_IN_PAGES = {{
    {"github.com", {"/login", "/session"}},
    {"accounts.google.com", {}},
    {"accounts.youtube.com", {"/accounts/", {}}},
    {"www.google.com", {"/accounts/", {}}},
    {"login.microsoftonline.com", {}},
    {"login.microsoft.com", {}},
    {"login.live.com", {}},
    {"account.live.com", {"/proofs", "/identity"}},
}};

// All of these are pure: they read the parsed URL and never fail.
UrlKind classify_url(const support::Url& url, const NavigationPolicy& policy);
bool is_app_origin(const support::Url& url, const NavigationPolicy& policy);
bool is_app_blob(const support::Url& url, const NavigationPolicy& policy);
bool is_app_or_app_blob(const support::Url& url, const NavigationPolicy& policy);
bool is_sign_in_page(const support::Url& url);

}  // namespace vantle::policy
