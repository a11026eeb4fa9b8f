/*
 * Writes one window's saved geometry into a JSON text keyed by window label and reads it back.
 * Both sides go through parse_object, so text that is unreadable, not an object or nested too
 * deeply counts as an empty file. `take` checks each value's type and range before copying it out.
 * `present` records which requested properties were actually found.
 */
#include "shell/window_state_file.hpp"

#include <nlohmann/json.hpp>

#include <type_traits>

#include "support/json_text.hpp"

namespace vantle::shell {

namespace {

using nlohmann::json;

// The file's object; anything else, a file nested too deeply to copy among it, holds no state.
json parse_object(const std::string& text) {
  auto doc = support::parse_json_within_depth(text);
  // Any other text becomes an empty object, so a merge over such a file keeps only this label's
  // entry.
  if (!doc || !doc->is_object())
    return json::object();
  return std::move(*doc);
}

template <class T>
bool take(const json& entry, const char* key, T& out) {
  auto it = entry.find(key);
  if (it == entry.end())
    return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean())
      return false;
  } else {
    if (!it->is_number_integer())
      return false;
    const auto v = it->get<std::int64_t>();
    // The range is checked on the 64-bit value before get<T>, so the copy into an int cannot
    // overflow: a width of 5000000 is refused and `out` keeps its value.
    if (v < -1000000 || v > 1000000)
      return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

std::string merge_window_state(const std::string& previous, const std::string& label,
                               const WindowGeometry& g, std::uint32_t flags) {
  json doc = parse_object(previous);
  // operator[] creates the label's entry when it is missing; a non-object value stored there is
  // replaced.
  json& entry = doc[label];
  if (!entry.is_object())
    entry = json::object();
  if (flags & StateSize) {
    entry["width"] = g.width;
    entry["height"] = g.height;
  }
  if (flags & StatePosition) {
    entry["x"] = g.x;
    entry["y"] = g.y;
  }
  if (flags & StateMaximized)
    entry["maximized"] = g.maximized;
  if (flags & StateVisible)
    entry["visible"] = g.visible;
  if (flags & StateDecorations)
    entry["decorated"] = g.decorated;
  if (flags & StateFullscreen)
    entry["fullscreen"] = g.fullscreen;
  return doc.dump(2);
}

std::optional<SavedState> parse_window_state(const std::string& text, const std::string& label,
                                             std::uint32_t flags, const WindowGeometry& defaults) {
  const json doc = parse_object(text);
  auto it = doc.find(label);
  if (it == doc.end() || !it->is_object())
    return std::nullopt;
  const json& e = *it;
  SavedState s{defaults, 0};
  auto& g = s.geometry;
  if (flags & StateSize) {
    int w = 0, h = 0;
    // Width and height are taken only as a pair and only when both are positive: width 800 with
    // height 0 keeps the defaults and sets no bit.
    if (take(e, "width", w) && take(e, "height", h) && w > 0 && h > 0) {
      g.width = w;
      g.height = h;
      s.present |= StateSize;
    }
  }
  if (flags & StatePosition) {
    int x = 0, y = 0;
    if (take(e, "x", x) && take(e, "y", y)) {
      g.x = x;
      g.y = y;
      s.present |= StatePosition;
    }
  }
  // `take` writes into `g` only on success, so a value of the wrong type leaves the default.
  if ((flags & StateMaximized) && take(e, "maximized", g.maximized))
    s.present |= StateMaximized;
  if ((flags & StateVisible) && take(e, "visible", g.visible))
    s.present |= StateVisible;
  if ((flags & StateDecorations) && take(e, "decorated", g.decorated))
    s.present |= StateDecorations;
  if ((flags & StateFullscreen) && take(e, "fullscreen", g.fullscreen))
    s.present |= StateFullscreen;
  // An entry that exists but holds no usable requested property is reported as absent.
  if (s.present == 0)
    return std::nullopt;
  return s;
}

}  // namespace vantle::shell
