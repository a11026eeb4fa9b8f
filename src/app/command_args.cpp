/*
 * Reads typed arguments out of a shell invocation's JSON args and sends a command's result back
 * through its responder. find_arg looks up a key, and take_string and take_string_list check its
 * type. Failures read "invalid args `key` for command `name`: detail", with describe naming the
 * JSON type that was found. take_state fetches the SkillsState from the invocation's app, and
 * answer and reject do nothing when no responder is attached.
 */
#include "app/command_args.hpp"

#include "shell/app.hpp"

namespace vantle::app {
namespace {

std::string invalid_args(const shell::Invocation& invocation, std::string_view key,
                         const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + invocation.command +
         "`: " + detail;
}

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // Strings are dumped as quoted JSON without escaping to ASCII, and the replace handler
      // substitutes invalid UTF-8 instead of throwing.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The argument's value, or the bridge's message for an absent key.
Result<const nlohmann::json*> find_arg(const shell::Invocation& invocation, std::string_view key) {
  // Args that are not an object, such as null or an array, are reported the same way as a missing
  // key.
  if (invocation.args.is_object()) {
    auto it = invocation.args.find(std::string(key));
    if (it != invocation.args.end())
      return &*it;
  }
  // The detail repeats command and key, so key "ids" on command "load" gives "invalid args `ids`
  // for command `load`: command load missing required key ids".
  return fail(
      invalid_args(invocation, key,
                   "command " + invocation.command + " missing required key " + std::string(key)));
}

}  // namespace

std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Result<std::shared_ptr<skills::SkillsState>> take_state(const shell::Invocation& invocation) {
  std::shared_ptr<skills::SkillsState> state;
  if (invocation.app != nullptr)
    state = invocation.app->state().get<skills::SkillsState>();
  // A null app and an app without a managed SkillsState produce the same error.
  if (!state) {
    return fail("state not managed for field `state` on command `" + invocation.command +
                "`; the state must be managed before the command is called");
  }
  return state;
}

Result<std::string> take_string(const shell::Invocation& invocation, std::string_view key) {
  auto value = find_arg(invocation, key);
  if (!value)
    return fail(value.error());
  if (!(*value)->is_string())
    return fail(invalid_args(invocation, key, type_mismatch(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<std::vector<std::string>> take_string_list(const shell::Invocation& invocation,
                                                  std::string_view key) {
  auto value = find_arg(invocation, key);
  if (!value)
    return fail(value.error());
  if (!(*value)->is_array())
    return fail(invalid_args(invocation, key, type_mismatch(**value, "a sequence")));
  std::vector<std::string> out;
  out.reserve((*value)->size());
  // The first non-string element fails the whole list, and no partial vector is returned.
  for (const auto& item : **value) {
    if (!item.is_string())
      return fail(invalid_args(invocation, key, type_mismatch(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

void answer(const shell::Invocation& invocation, const Result<skills::Json>& result) {
  // With no responder the result is dropped, whether success or error.
  if (!invocation.responder)
    return;
  if (result) {
    invocation.responder->resolve(*result);
  } else {
    invocation.responder->reject(result.error());
  }
}

void reject(const shell::Invocation& invocation, std::string message) {
  if (invocation.responder)
    invocation.responder->reject(std::move(message));
}

}  // namespace vantle::app
