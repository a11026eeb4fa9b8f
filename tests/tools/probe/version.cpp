#include <string>

#include "context/version.hpp"
#include "probe/probe.hpp"

namespace vantle::probe {

// Each line is a JSON string; the answer is the parsed version or {"error": text}.
int version_main(int, char**) {
  return for_each_line([](const nlohmann::json& in) -> Json {
    if (!in.is_string())
      return Json{{"probeError", "expected a JSON string"}};
    auto v = context::parse_app_version(in.get<std::string>());
    if (!v)
      return Json{{"error", v.error()}};
    return Json{{"major", v->major}, {"minor", v->minor},
                {"patch", v->patch}, {"preRelease", v->pre_release},
                {"build", v->build}, {"text", v->text()}};
  });
}

}  // namespace vantle::probe
