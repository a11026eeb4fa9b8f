#include <string>

#include "context/app_context.hpp"
#include "context/page_table.hpp"
#include "probe/probe.hpp"
#include "shell/bridge_judge.hpp"
#include "shell/local_pages.hpp"
#include "support/url.hpp"

namespace vantle::probe {

std::string caller_document(const std::string& origin) {
  if (origin != "local")
    return origin;
  return std::string(shell::LOCAL_SCHEME) + "://" + std::string(shell::LOCAL_HOST) + "/index.html";
}

// Each line is {"command", "window", "webview", "origin"}, the origin a page URL or
// "local"; the answer is the shell bridge's judgement of a call from that page, as the main
// frame's committed document, by the context's real access authority.
int access_main(int, char**) {
  auto ctx = context::build_app_context(context::builtin_page_table());
  if (!ctx) {
    std::cerr << "vantle-probe: " << ctx.error() << '\n';
    return 1;
  }
  const access::AccessAuthority& authority = ctx->access;
  return for_each_line([&](const nlohmann::json& in) -> Json {
    const auto text = [&](const char* key) -> const nlohmann::json* {
      auto it = in.is_object() ? in.find(key) : in.end();
      return it != in.end() && it->is_string() ? &*it : nullptr;
    };
    const auto *command = text("command"), *window = text("window"), *webview = text("webview"),
               *origin = text("origin");
    if (!command || !window || !webview || !origin) {
      return Json{
          {"probeError", "expected {\"command\", \"window\", \"webview\", \"origin\"} texts"}};
    }
    if (origin->get<std::string>() != "local" && !support::Url::parse(origin->get<std::string>()))
      return Json{{"probeError", "the origin is neither a URL nor \"local\""}};
    const auto document = caller_document(origin->get<std::string>());
    auto rules =
        shell::judge_call(authority, command->get<std::string>(), window->get<std::string>(),
                          webview->get<std::string>(), document, document);
    if (!rules)
      return Json{{"admitted", false}};
    return Json{{"admitted", true}, {"rules", rules->size()}};
  });
}

}  // namespace vantle::probe
