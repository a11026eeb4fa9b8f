// The bridge message reader: any text gives a request or nothing, and a request written
// back as a message reads the same.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "shell/bridge_judge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantle::shell::parse_bridge_request;
  const auto request = parse_bridge_request(vantle::fuzz::as_text(data, size));
  if (!request)
    return 0;
  nlohmann::json message = nlohmann::json::object();
  message["url"] = request->document_url;
  message["command"] = request->command;
  message["args"] = request->args;
  // Throws, and so fails, on text that is not UTF-8: the reader must not have taken any.
  const auto again = parse_bridge_request(message.dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->document_url == request->document_url);
  FUZZ_CHECK(again->command == request->command);
  FUZZ_CHECK(again->args == request->args);
  return 0;
}
