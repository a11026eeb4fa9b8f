#include "policy/main_frame_filter.hpp"

#include <nlohmann/json.hpp>

#include "policy/url_policy.hpp"

namespace vantle::policy {

namespace {

// WebKit matches a filter against the address as it writes it: scheme and host lower-case,
// a default port left out, any user name kept in front of the host. The filter's expressions
// have no alternation, so each admitted host and path prefix is a rule of its own.
constexpr std::string_view USER_INFO = "([^/@]*@)?";
constexpr std::string_view ANY_PORT = "(:[0-9]+)?";

nlohmann::json let_through(const std::string& pattern) {
  return {{"trigger", {{"url-filter", pattern}, {"url-filter-is-case-sensitive", true}}},
          {"action", {{"type", "ignore-previous-rules"}}}};
}

}  // namespace

std::string filter_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos)
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string main_frame_filter_rules() {
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back({{"trigger",
                    {{"url-filter", "^https?://"},
                     {"resource-type", {"document"}},
                     {"load-context", {"top-frame"}}}},
                   {"action", {{"type", "block"}}}});

  // APP_ORIGIN is "https://" and the host, with the default port.
  constexpr std::string_view scheme = "https://";
  static_assert(APP_ORIGIN.starts_with(scheme));
  rules.push_back(let_through("^" + filter_literal(scheme) + std::string(USER_INFO) +
                              filter_literal(APP_ORIGIN.substr(scheme.size())) + "/"));

  // A sign-in page is https on its exact host, on any port.
  for (const auto& page : SIGN_IN_PAGES) {
    const std::string front = "^" + filter_literal(scheme) + std::string(USER_INFO) +
                              filter_literal(page.host) + std::string(ANY_PORT);
    if (page.prefixes[0].empty()) {
      rules.push_back(let_through(front + "/"));
      continue;
    }
    for (auto prefix : page.prefixes) {
      if (!prefix.empty())
        rules.push_back(let_through(front + filter_literal(prefix)));
    }
  }
  return rules.dump();
}

}  // namespace vantle::policy
