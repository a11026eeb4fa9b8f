#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "access/manifests.hpp"
#include "access/rules.hpp"

namespace vantle::access {

// What a scope resolves to for one command; nothing enters it with the rules here.
struct ScopeCache {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// A cache with its own lock.
struct LockedScopeCache {
  std::mutex lock;
  ScopeCache cache;
};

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
  const std::map<std::uint64_t, ScopeCache>& scope_caches() const { return scope_caches_; }

 private:
  ManifestMap manifests_;
  ResolvedAccess resolved_;
  std::map<std::uint64_t, ScopeCache> scope_caches_;
  std::unique_ptr<LockedScopeCache> shared_scope_cache_;
};

}  // namespace vantle::access
