#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vantle::shell {

class App;

using Json = nlohmann::ordered_json;

// Answers one page call exactly once: with a JSON value, or with one message string.
// Later answers are ignored, so a body can never settle a call twice.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string payload)>;  // payload: JSON text or message
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  void resolve(const Json& value) { answer(true, value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  void reject(std::string message) { answer(false, std::move(message)); }
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, std::string payload) {
    if (answered_.exchange(true)) return;
    sink_(ok, std::move(payload));
  }
  Sink sink_;
  std::atomic<bool> answered_{false};
};

// One admitted page call as the shell hands it to the command handler.
struct Invocation {
  std::string command;
  nlohmann::json args;  // a JSON object of camelCase keys
  std::shared_ptr<Responder> responder;
  App* app = nullptr;  // lives as long as the process
  std::string window_label;
  std::string webview_label;
};

// The command handler: true when the call now belongs to a task that will answer it.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace vantle::shell
