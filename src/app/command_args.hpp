#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"
#include "skills/json.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

// How a command body takes what the bridge gives it, with the bridge's own messages.
namespace vantle::app {

// The managed SkillsState, or the bridge's message that it is not managed.
Result<std::shared_ptr<skills::SkillsState>> take_state(const shell::Invocation& invocation);

// One JSON argument by its key: a string, or a list of strings.
Result<std::string> take_string(const shell::Invocation& invocation, std::string_view key);
Result<std::vector<std::string>> take_string_list(const shell::Invocation& invocation,
                                                  std::string_view key);

// The JSON reader's description of a value that is not what was expected, for example
// "invalid type: integer `5`, expected a string".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

// Answers the call with the result's JSON or its message.
void answer(const shell::Invocation& invocation, const Result<skills::Json>& result);
void reject(const shell::Invocation& invocation, std::string message);

}  // namespace vantle::app
