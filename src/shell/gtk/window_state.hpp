#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vantle::shell::gtk {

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

// The window-state store: ".window-state.json" in the configuration folder, keyed by
// window label. A window is tracked from its creation: its saved state is applied before
// it is first shown (visibility only when the flags ask for it), and the size and position
// it had when last in its normal state are what a later save writes, so a maximised or
// full-screen window keeps its normal geometry.
class WindowStateStore {
 public:
  WindowStateStore(Result<std::filesystem::path> config_dir, std::uint32_t flags,
                   std::vector<std::string> denylist, std::optional<std::string> filename);
  ~WindowStateStore();
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  // Restores what was saved for `label` and follows the window until it is destroyed.
  void track(GtkWindow* window, const std::string& label);
  // Saves the properties of `flags` of every tracked window.
  Result<void> save(std::uint32_t flags);
  // The store's own occasion: the application is about to end.
  void save_on_exit() { (void)save(flags_); }

  struct Tracked;

 private:
  Result<std::filesystem::path> file_;
  std::uint32_t flags_;
  std::vector<std::string> denylist_;
  std::vector<Tracked*> windows_;
};

}  // namespace vantle::shell::gtk
