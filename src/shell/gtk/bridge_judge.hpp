#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/url.hpp"

// The parts of the command bridge that decide, kept free of the toolkit.
namespace vantle::shell::gtk {

// One call as the bridge script of the private world reports it.
struct BridgeRequest {
  std::string document_url;  // the sending document's own address
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Reads the private world's message: a JSON object {"url", "command", "args"}. Nothing for
// anything else.
std::optional<BridgeRequest> parse_bridge_request(std::string_view text);

// The page that made a call, as the access list is asked about it.
struct CallerPage {
  bool local = false;               // a page the shell serves from its page table
  std::optional<support::Url> url;  // the remote page's address
};

// Attributes a call to its sending document. The document must belong to the origin now
// committed in the main frame: a message of an earlier document that arrives after the next
// one committed is refused, and one that arrives while a new load has started but not yet
// committed is judged by the document that sent it.
std::optional<CallerPage> attribute_call(std::string_view document_url,
                                         std::string_view committed_uri);

// The answer to a call that the access list refuses.
std::string not_allowed_message(std::string_view command);
// The answer to an admitted call that no handler took.
std::string not_found_message(std::string_view command);

}  // namespace vantle::shell::gtk
