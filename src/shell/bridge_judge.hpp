#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/authority.hpp"
#include "access/rules.hpp"

// The parts of the command bridge that decide, kept free of the toolkit.
namespace vantle::shell {

// One call as the bridge script of the private world reports it.
struct BridgeRequest {
  std::string document_url;  // the sending document's own address
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Reads the private world's message: a JSON object {"url", "command", "args"}. Nothing for
// anything else.
std::optional<BridgeRequest> parse_bridge_request(std::string_view text);

// Attributes a call to its sending document: a page the shell serves from its page table,
// or a remote page at its address. The document must belong to the origin now committed in
// the main frame: a message of an earlier document that arrives after the next one
// committed is refused, and one that arrives while a new load has started but not yet
// committed is judged by the document that sent it.
std::optional<access::CallerPage> attribute_call(std::string_view document_url,
                                                 std::string_view committed_uri);

// The judgement of one call: the rules that admit a call of `command` from the document at
// `document_url`, shown by `webview` in `window` while the main frame has `committed_uri`
// committed; nothing when the call is refused and must not reach the command handler.
std::optional<std::vector<access::AccessRule>> judge_call(
    const access::AccessAuthority& authority, std::string_view command, std::string_view window,
    std::string_view webview, std::string_view document_url, std::string_view committed_uri);

// The answer to a call that the access list refuses.
std::string not_allowed_message(std::string_view command);
// The answer to an admitted call that no handler took.
std::string not_found_message(std::string_view command);

}  // namespace vantle::shell
