#include "shell/bridge_judge.hpp"

#include "shell/local_pages.hpp"
#include "support/json_text.hpp"

namespace vantle::shell {
namespace {

// Origins compared as the web view tells documents apart: the serialised origin for the
// special schemes, and scheme and host for the rest, whose origin serialises as "null".
std::string document_origin(const support::Url& url) {
  if (url.is_special())
    return url.origin();
  return url.scheme() + "://" + url.host();
}

}  // namespace

std::optional<BridgeRequest> parse_bridge_request(std::string_view text) {
  // Any page may send a message before its access is judged; one nested too deeply for the
  // stack to copy is no message at all.
  auto parsed = support::parse_json_within_depth(text);
  if (!parsed || !parsed->is_object())
    return std::nullopt;
  auto& message = *parsed;
  auto url = message.find("url");
  auto command = message.find("command");
  if (url == message.end() || !url->is_string() || command == message.end() ||
      !command->is_string()) {
    return std::nullopt;
  }
  BridgeRequest request;
  request.document_url = url->get<std::string>();
  request.command = command->get<std::string>();
  if (auto args = message.find("args"); args != message.end() && !args->is_null())
    request.args = std::move(*args);
  return request;
}

std::optional<access::CallerPage> attribute_call(std::string_view document_url,
                                                 std::string_view committed_uri) {
  auto document = support::Url::parse(document_url);
  auto committed = support::Url::parse(committed_uri);
  if (!document || !committed)
    return std::nullopt;
  if (document_origin(*document) != document_origin(*committed))
    return std::nullopt;
  if (document->scheme() == LOCAL_SCHEME && document->host() == LOCAL_HOST)
    return access::CallerPage{access::LocalPage{}};
  return access::CallerPage{std::move(*document)};
}

std::optional<std::vector<access::AccessRule>> judge_call(
    const access::AccessAuthority& authority, std::string_view command, std::string_view window,
    std::string_view webview, std::string_view document_url, std::string_view committed_uri) {
  auto caller = attribute_call(document_url, committed_uri);
  if (!caller)
    return std::nullopt;
  return authority.resolve_call(command, window, webview, *caller);
}

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed";
}

std::string not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace vantle::shell
