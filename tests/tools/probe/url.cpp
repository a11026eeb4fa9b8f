#include <string>

#include "probe/probe.hpp"
#include "support/url.hpp"

namespace vantle::probe {

int url_main(int, char**) {
  return for_each_line([](const nlohmann::json& in) -> Json {
    if (!in.is_object() || !in.contains("input") || !in["input"].is_string()) {
      return Json{{"probeError", "expected {\"input\": text, \"base\": text or null}"}};
    }
    std::optional<support::Url> base;
    if (in.contains("base") && in["base"].is_string()) {
      auto parsed = support::Url::parse(in["base"].get<std::string>());
      if (!parsed)
        return Json{{"failure", true}};
      base = std::move(*parsed);
    }
    auto url = support::Url::parse(in["input"].get<std::string>(), base ? &*base : nullptr);
    if (!url)
      return Json{{"failure", true}};
    return Json{
        {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
        {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
        {"hostname", url->hostname()}, {"port", url->port()},         {"pathname", url->pathname()},
        {"search", url->search()},     {"hash", url->hash()}};
  });
}

}  // namespace vantle::probe
