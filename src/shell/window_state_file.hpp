#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The window-state file's format, kept free of the toolkit.
namespace vantle::shell {

// What the store remembers of one window.
struct WindowGeometry {
  int width = 0, height = 0;  // inner size, logical pixels
  int x = 0, y = 0;           // position of the frame's top-left corner
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

// Bits of the flags the store is given, as in the window-state store's contract.
enum WindowStateFlag : std::uint32_t {
  StateSize = 1,
  StatePosition = 2,
  StateMaximized = 4,
  StateVisible = 8,
  StateDecorations = 16,
  StateFullscreen = 32,
};

// The file's text: one JSON object keyed by window label. Only the properties of `flags`
// are written; the properties already in `previous` for that label are kept.
std::string merge_window_state(const std::string& previous, const std::string& label,
                               const WindowGeometry& geometry, std::uint32_t flags);
// The properties of `flags` saved for `label`; absent when nothing usable was saved. A
// property outside `flags` or missing from the file keeps its value in `defaults`, and
// `present` tells which of the flags the file held.
struct SavedState {
  WindowGeometry geometry;
  std::uint32_t present = 0;
};
std::optional<SavedState> parse_window_state(const std::string& text, const std::string& label,
                                             std::uint32_t flags, const WindowGeometry& defaults);

}  // namespace vantle::shell
