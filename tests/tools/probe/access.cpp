#include <string>

#include "context/app_context.hpp"
#include "context/page_table.hpp"
#include "probe/probe.hpp"
#include "support/url.hpp"

namespace vantle::probe {

// Each line is {"command", "window", "webview", "origin"}, the origin a page URL or
// "local"; the answer comes from resolve_call of the context's real access authority.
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
    access::CallerPage caller = access::LocalPage{};
    if (origin->get<std::string>() != "local") {
      auto url = support::Url::parse(origin->get<std::string>());
      if (!url)
        return Json{{"probeError", "the origin is neither a URL nor \"local\""}};
      caller = std::move(*url);
    }
    auto rules = authority.resolve_call(command->get<std::string>(), window->get<std::string>(),
                                        webview->get<std::string>(), caller);
    if (!rules)
      return Json{{"admitted", false}};
    return Json{{"admitted", true}, {"rules", rules->size()}};
  });
}

}  // namespace vantle::probe
