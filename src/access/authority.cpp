#include "access/authority.hpp"

namespace vantle::access {

AccessAuthority::AccessAuthority(ManifestMap manifests, ResolvedAccess resolved)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

namespace {

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (p.matches(label))
      return true;
  }
  return false;
}

// An application command is one that no shell component serves ("plugin:..." names).
bool is_app_command(std::string_view command) {
  return !command.starts_with("plugin:");
}

}  // namespace

std::optional<std::vector<AccessRule>> AccessAuthority::resolve_call(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const CallerPage& caller) const {
  // Without an application manifest the shell's own pages may call application commands
  // freely; this system always has one, so every call goes through the rules.
  if (!resolved_.has_app_manifest && std::holds_alternative<LocalPage>(caller) &&
      is_app_command(command)) {
    return std::vector<AccessRule>{};
  }

  // A denial that matches the caller's origin refuses the call whatever the labels say.
  if (auto denied = resolved_.denials.find(command); denied != resolved_.denials.end()) {
    for (const auto& rule : denied->second) {
      if (origin_matches(rule.origin, caller))
        return std::nullopt;
    }
  }

  // Command names are compared byte for byte: "Skills_list" or "skills-list" find nothing.
  auto entry = resolved_.command_rules.find(command);
  if (entry == resolved_.command_rules.end())
    return std::nullopt;
  std::vector<AccessRule> selected;
  for (const auto& rule : entry->second) {
    if (!origin_matches(rule.origin, caller))
      continue;
    if (any_matches(rule.webview_labels, webview_label) ||
        any_matches(rule.window_labels, window_label)) {
      selected.push_back(rule);
    }
  }
  if (selected.empty())
    return std::nullopt;
  return selected;
}

}  // namespace vantle::access
