#include "policy/url_policy.hpp"

#include "shell/local_pages.hpp"

namespace vantle::policy {

namespace {

bool is_web(const support::Url& url) {
  return url.scheme() == "http" || url.scheme() == "https";
}

}  // namespace

std::string_view url_kind_name(UrlKind kind) {
  switch (kind) {
    case UrlKind::App:
      return "App";
    case UrlKind::SignIn:
      return "SignIn";
    case UrlKind::Internal:
      return "Internal";
    case UrlKind::AppBlob:
      return "AppBlob";
    case UrlKind::Inert:
      return "Inert";
    case UrlKind::External:
      return "External";
    case UrlKind::Blocked:
      return "Blocked";
  }
  return "Blocked";
}

// The parser has already lower-cased schemes and web hosts, so every comparison below is
// exact; a host with a final dot deliberately matches nothing.
UrlKind classify_url(const support::Url& url, const NavigationPolicy& policy) {
  const std::string& scheme = url.scheme();
  if (scheme.empty())
    return UrlKind::Blocked;
  if (scheme == "tel" || scheme == "mailto")
    return UrlKind::External;
  if (scheme == "about" || scheme == shell::LOCAL_SCHEME)
    return UrlKind::Internal;
  if (scheme == "data")
    return UrlKind::Inert;
  if (scheme == "blob")
    return is_app_blob(url, policy) ? UrlKind::AppBlob : UrlKind::Inert;
  if (is_web(url)) {
    // The shell serves its pages only under its own scheme; on the web the local host is a
    // loopback address where any local program may answer.
    if (url.hostname() == shell::LOCAL_HOST)
      return UrlKind::Blocked;
    if (is_app_origin(url, policy))
      return UrlKind::App;
    if (is_sign_in_page(url))
      return UrlKind::SignIn;
    return UrlKind::External;
  }
  return UrlKind::Blocked;
}

// Only the production origin counts: the record's development origin and local-host switch
// are never set in this program, and the bridge admits no other origin anyway.
bool is_app_origin(const support::Url& url, const NavigationPolicy&) {
  return is_web(url) && url.origin() == APP_ORIGIN;
}

// A blob made by the application carries the application's origin in front of its id.
bool is_app_blob(const support::Url& url, const NavigationPolicy& policy) {
  if (url.scheme() != "blob")
    return false;
  auto inner = support::Url::parse(url.pathname());
  return inner && is_app_origin(*inner, policy);
}

bool is_app_or_app_blob(const support::Url& url, const NavigationPolicy& policy) {
  if (is_web(url))
    return is_app_origin(url, policy);
  if (url.scheme() == "blob")
    return is_app_blob(url, policy);
  return false;
}

bool is_sign_in_page(const support::Url& url) {
  if (url.scheme() != "https")
    return false;
  const std::string host = url.hostname();
  if (host.empty())
    return false;
  for (const auto& rule : SIGN_IN_PAGES) {
    if (rule.host != host)
      continue;
    if (rule.prefixes[0].empty())
      return true;
    const std::string path = url.pathname();
    for (auto prefix : rule.prefixes) {
      if (!prefix.empty() && path.starts_with(prefix))
        return true;
    }
    return false;
  }
  return false;
}

}  // namespace vantle::policy
