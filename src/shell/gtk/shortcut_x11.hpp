#pragma once

#include <functional>
#include <optional>

#include "shell/app.hpp"
#include "support/result.hpp"

namespace vantle::shell::gtk {

// A system-wide shortcut as a passive key grab on the X11 root window. The grab is taken
// with every combination of Caps Lock and Num Lock, which X11 counts as modifiers, so the
// shortcut works whatever their state. Where GDK does not run on X11 (Wayland) there is no
// way to grab a key for the whole desktop, and the registration is refused.
class X11GlobalShortcut {
 public:
  using Handler = std::function<void(const Shortcut&, ShortcutState)>;

  explicit X11GlobalShortcut(Handler handler);
  ~X11GlobalShortcut();
  X11GlobalShortcut(const X11GlobalShortcut&) = delete;
  X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

  // One shortcut at a time; a second registration replaces the first. Refused when the key
  // is unknown, there is no X11 display, or another client holds the combination.
  Result<void> register_shortcut(const Shortcut& shortcut);

  // Called by GDK's event filter with every XEvent before GDK sees it; true when the event
  // is the shortcut's and GDK must not see it.
  bool handle_native_event(void* xevent);

  struct Grab {
    Shortcut shortcut;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    unsigned numlock = 0;  // the NumLock mask, ignored like Caps Lock
    bool pressed = false;
  };

 private:
  void release_grab();

  Handler handler_;
  bool deliver_press_before_grab_focus_out(void* xevent);

  std::optional<Grab> grab_;
  bool filter_installed_ = false;
  int xi_opcode_ = -1;
};

}  // namespace vantle::shell::gtk
