#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "access/manifests.hpp"
#include "access/rules.hpp"

namespace vantle::access {

// Decides which page may call which command. Built once, then only read.
class AccessAuthority {
 public:
  AccessAuthority(ManifestMap manifests, ResolvedAccess resolved);

  // The rules that admit `command` from `caller`, shown in the window `window_label` by
  // the web view `webview_label`, in list order; nothing when the call is refused.
  // Only the resolved access list decides: the manifests take no part.
  std::optional<std::vector<AccessRule>> resolve_call(std::string_view command,
                                                      std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const CallerPage& caller) const;

  const ManifestMap& manifests() const { return manifests_; }
  const ResolvedAccess& resolved() const { return resolved_; }

 private:
  ManifestMap manifests_;
  ResolvedAccess resolved_;
};

}  // namespace vantle::access
