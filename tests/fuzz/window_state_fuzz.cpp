// The window-state file: any text gives a saved state or nothing; a state merged into the
// text reads back as written, and leaves the other windows' entries as they were.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "shell/window_state_file.hpp"

namespace {

using namespace vantle::shell;

// Keeps the low six bits of the first byte, so a byte of 0xFF gives 63 and the flags range from 0
// to 63.
constexpr std::uint32_t ALL_FLAGS = 63;

// Compares the eight geometry fields one at a time.
bool same(const WindowGeometry& a, const WindowGeometry& b) {
  return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y &&
         a.maximized == b.maximized && a.visible == b.visible && a.decorated == b.decorated &&
         a.fullscreen == b.fullscreen;
}

// Two empty results are equal; otherwise both the present mask and the geometry must match.
bool same(const std::optional<SavedState>& a, const std::optional<SavedState>& b) {
  if (a.has_value() != b.has_value())
    return false;
  return !a || (a->present == b->present && same(a->geometry, b->geometry));
}

}  // namespace

// The first byte holds the flags; the rest is the file's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::uint32_t flags = data[0] & ALL_FLAGS;
  const std::string text(vantle::fuzz::as_text(data + 1, size - 1));
  WindowGeometry defaults;
  defaults.width = 800;
  defaults.height = 600;

  const auto saved = parse_window_state(text, "main", flags, defaults);
  if (saved) {
    // A parsed state must report at least one field, and only fields that the flags asked for.
    FUZZ_CHECK(saved->present != 0);
    FUZZ_CHECK((saved->present & ~flags) == 0);
  }

  // Starts from the parsed state or the defaults, then flips maximized and negates x, so the
  // written state differs from the one read in at least maximized.
  WindowGeometry written = saved ? saved->geometry : defaults;
  written.maximized = !written.maximized;
  written.x = -written.x;
  const auto merged = merge_window_state(text, "main", written, flags);
  // Uses different defaults for the read-back, so a size equal to the written one has to come from
  // the merged text, unless the written size is itself 1 by 1.
  if (flags != 0) {
    WindowGeometry other_defaults;
    other_defaults.width = 1;
    other_defaults.height = 1;
    const auto back = parse_window_state(merged, "main", flags, other_defaults);
    FUZZ_CHECK(back.has_value());
    // Every field that was asked for must now be present, not just a subset of them.
    FUZZ_CHECK(back->present == flags);
    const auto& g = back->geometry;
    if (flags & StateSize)
      FUZZ_CHECK(g.width == written.width && g.height == written.height);
    if (flags & StatePosition)
      FUZZ_CHECK(g.x == written.x && g.y == written.y);
    if (flags & StateMaximized)
      FUZZ_CHECK(g.maximized == written.maximized);
    if (flags & StateVisible)
      FUZZ_CHECK(g.visible == written.visible);
    if (flags & StateDecorations)
      FUZZ_CHECK(g.decorated == written.decorated);
    if (flags & StateFullscreen)
      FUZZ_CHECK(g.fullscreen == written.fullscreen);
  }
  // Another window's entry, read with all flags, must be the same before and after the merge.
  FUZZ_CHECK(same(parse_window_state(merged, "other", ALL_FLAGS, defaults),
                  parse_window_state(text, "other", ALL_FLAGS, defaults)));
  return 0;
}
