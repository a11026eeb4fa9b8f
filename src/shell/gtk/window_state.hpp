#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/window_state_file.hpp"
#include "support/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vantle::shell::gtk {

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
