/*
 * Reads one JSON string per line, parses it as a skill file's frontmatter and answers with its
 * name, description and error, each one null when absent.
 */
#include <optional>
#include <string>

#include "probe/probe.hpp"
#include "skills/frontmatter.hpp"

namespace vantle::probe {
namespace {

Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Each input line is a JSON string holding a file's text.
int frontmatter_main(int, char**) {
  return for_each_line([](const nlohmann::json& in) -> Json {
    // Any other JSON value gets a probeError answer and is not parsed.
    if (!in.is_string())
      return Json{{"probeError", "input line is not a JSON string"}};
    const auto fm = skills::parse_frontmatter(in.get_ref<const std::string&>());
    return Json{{"name", text_or_null(fm.name)},
                {"description", text_or_null(fm.description)},
                {"error", text_or_null(fm.error)}};
  });
}

}  // namespace vantle::probe
