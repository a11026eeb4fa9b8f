#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/label_pattern.hpp"
#include "access/url_pattern.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace vantle::access {

// A remote origin as a URL pattern: the text as written and its compiled form, which
// copies of a rule share.
class RemoteOriginPattern {
 public:
  // Reads `text` as a constructor string; an empty or absent search or hash, and a path
  // that is absent, empty or "/", become "*".
  static Result<RemoteOriginPattern> parse(std::string_view text);

  bool matches(const support::Url& url) const { return compiled_->matches(url); }
  const std::string& source_text() const { return source_text_; }
  const UrlPattern& compiled() const { return *compiled_; }

 private:
  std::string source_text_;
  std::shared_ptr<const UrlPattern> compiled_;
};

// A page that the shell serves itself, from the embedded page table.
struct LocalPage {};

// Any other page, admitted when its URL matches the pattern.
struct RemotePage {
  RemoteOriginPattern pattern;
};

// The callers that a rule admits.
using CallOrigin = std::variant<LocalPage, RemotePage>;

// Where a call comes from: one of the shell's own pages, or a remote page at this URL.
using CallerPage = std::variant<LocalPage, support::Url>;

// A local caller matches only a local rule, a remote caller only a remote rule whose
// pattern matches its URL.
bool origin_matches(const CallOrigin& rule_origin, const CallerPage& caller);

// One grant of one command.
struct AccessRule {
  CallOrigin origin;
  std::vector<LabelPattern> window_labels;
  std::vector<LabelPattern> webview_labels;
  std::optional<std::uint64_t> scope_ref;
};

// The scope values that go with a rule.
struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The whole access policy.
struct ResolvedAccess {
  bool has_app_manifest = false;
  std::map<std::string, std::vector<AccessRule>, std::less<>> command_rules;
  std::map<std::string, std::vector<AccessRule>, std::less<>> denials;
  std::map<std::uint64_t, ResolvedScope> scope_store;
  std::map<std::string, ResolvedScope, std::less<>> shared_scopes;
};

// The nine skills commands, each for the production origin in the window "main".
Result<ResolvedAccess> build_resolved_access();

}  // namespace vantle::access
