/*
 * Turns remote origin texts into compiled URL patterns, decides whether a rule's origin admits a
 * calling page, and builds the fixed access policy. RemoteOriginPattern::parse splits the text
 * with parse_constructor_string, widens an absent or trivial path, search and hash to "*", and
 * compiles the rest with UrlPattern. build_resolved_access gives each skills command exactly one
 * rule: the build's application origin, in the main window, with no webview labels and no scope;
 * it records no denials or scopes.
 */
#include "access/rules.hpp"

#include "access/manifests.hpp"
#include "build_config.hpp"
#include "support/window_label.hpp"

namespace vantle::access {

Result<RemoteOriginPattern> RemoteOriginPattern::parse(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (!init)
    return fail(init.error());
  if (!init->search || init->search->empty())
    init->search = "*";
  if (!init->hash || init->hash->empty())
    init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/")
    init->pathname = "*";
  auto compiled = UrlPattern::compile(*init);
  if (!compiled)
    return fail(compiled.error());
  RemoteOriginPattern pattern;
  pattern.source_text_ = std::string(text);
  pattern.compiled_ = std::make_shared<const UrlPattern>(std::move(*compiled));
  return pattern;
}

bool origin_matches(const CallOrigin& rule_origin, const CallerPage& caller) {
  if (std::holds_alternative<LocalPage>(rule_origin)) {
    return std::holds_alternative<LocalPage>(caller);
  }
  const auto* url = std::get_if<support::Url>(&caller);
  // A remote rule never admits a local page, and a local rule admits every local page.
  return url && std::get<RemotePage>(rule_origin).pattern.matches(*url);
}

Result<ResolvedAccess> build_resolved_access() {
  ResolvedAccess resolved;
  for (auto command : SKILLS_COMMANDS) {
    // Each rule owns its own patterns.
    auto origin = RemoteOriginPattern::parse(build::APP_ORIGIN);
    // The origin text is the same on each pass, so if it fails to parse, the first command already
    // returns the error.
    if (!origin) {
      return fail("the origin \"" + std::string(build::APP_ORIGIN) + "\": " + origin.error());
    }
    auto window = LabelPattern::compile(support::MAIN_WINDOW_LABEL);
    if (!window)
      return fail(window.error());
    AccessRule rule{
        .origin = RemotePage{std::move(*origin)},
        .window_labels = {std::move(*window)},
        .webview_labels = {},
        .scope_ref = std::nullopt,
    };
    std::vector<AccessRule> rules;
    rules.push_back(std::move(rule));
    resolved.command_rules.emplace(command, std::move(rules));
  }
  resolved.denials = {};
  resolved.scope_store = {};
  resolved.shared_scopes = {};
  // Set even though the application manifest adds no default group.
  resolved.has_app_manifest = true;
  return resolved;
}

}  // namespace vantle::access
