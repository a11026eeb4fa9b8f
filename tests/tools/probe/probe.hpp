#pragma once

#include <functional>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

// vantle-probe: a test-support program. Each subcommand reads JSON lines on standard
// input and writes one JSON line per input line, so that cases run in batches.
namespace vantle::access {
class AccessAuthority;
}

namespace vantle::probe {

using Json = nlohmann::ordered_json;

// Runs `answer` for each non-empty input line; a line that is not JSON answers
// {"probeError": ...} so that the batch goes on.
inline int for_each_line(const std::function<Json(const nlohmann::json&)>& answer) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json out;
    auto in = nlohmann::json::parse(line, nullptr, false);
    if (in.is_discarded()) {
      out = Json{{"probeError", "input line is not JSON"}};
    } else {
      out = answer(in);
    }
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
  }
  return 0;
}

// The address of the calling document for an "origin" of a probe line: a page URL, or
// "local" for the shell's own loader page.
std::string caller_document(const std::string& origin);

int context_main(int argc, char** argv);
int version_main(int argc, char** argv);
int access_main(int argc, char** argv);
int url_main(int argc, char** argv);
int policy_main(int argc, char** argv);
int init_script_main(int argc, char** argv);
int frontmatter_main(int argc, char** argv);
int invoke_main(int argc, char** argv);

}  // namespace vantle::probe
