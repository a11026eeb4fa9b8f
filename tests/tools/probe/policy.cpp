#include <string>

#include "../../unit/fakes/fake_app.hpp"
#include "start_url.hpp"
#include "navigation/hooks.hpp"
#include "policy/url_policy.hpp"
#include "probe/probe.hpp"

namespace vantle::probe {

// Runs each URL through the real hooks of a recording application: "open" means that the
// new-window request handed the URL to the system browser (the window itself is always
// refused).
int policy_main(int, char**) {
  auto start = support::Url::parse(build::PRODUCTION_URL);
  if (!start) {
    std::cerr << "vantle-probe: the production URL does not parse\n";
    return 2;
  }
  const policy::NavigationPolicy policy{*start, std::nullopt, false};
  return for_each_line([&](const nlohmann::json& in) -> Json {
    if (!in.is_string())
      return Json{{"probeError", "expected a JSON string"}};
    auto url = support::Url::parse(in.get<std::string>());
    if (!url)
      return Json{{"failure", true}};

    testing::FakeApp app;
    auto hooks = navigation::make_web_view_hooks(app, policy, [](std::function<void()>) {});
    const bool navigation = hooks.on_navigation(*url);
    app.opened_urls.clear();
    hooks.on_new_window(*url);
    const bool opened = !app.opened_urls.empty();
    const bool download = hooks.on_download(
        shell::DownloadEvent{shell::DownloadEvent::Kind::Requested, *url, {}, false});
    return Json{{"kind", policy::url_kind_name(policy::classify_url(*url, policy))},
                {"navigation", navigation},
                {"newWindow", opened ? "open" : "drop"},
                {"download", download}};
  });
}

}  // namespace vantle::probe
