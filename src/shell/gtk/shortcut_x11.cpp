#include "shell/gtk/shortcut_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <array>

namespace vantle::shell::gtk {

namespace {

// W3C key code names of the letters and digits, the keys this program binds.
KeySym keysym_for_code(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return XK_0 + (code[5] - '0');
  return NoSymbol;
}

unsigned x11_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & Shortcut::Shift)
    mask |= ShiftMask;
  if (modifiers & Shortcut::Control)
    mask |= ControlMask;
  if (modifiers & Shortcut::Alt)
    mask |= Mod1Mask;
  if (modifiers & Shortcut::Super)
    mask |= Mod4Mask;
  return mask;
}

unsigned numlock_mask(Display* display) {
  unsigned mask = 0;
  const KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map)
    return 0;
  for (int mod = 0; mod < 8 && numlock != 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == numlock)
        mask |= (1u << mod);
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::array<unsigned, 4> lock_variants(unsigned numlock) {
  return {0u, static_cast<unsigned>(LockMask), numlock, LockMask | numlock};
}

constexpr unsigned RELEVANT_MODIFIERS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

struct QueuedPress {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  bool found = false;
};

Bool match_press(Display*, XEvent* event, XPointer arg) {
  auto* want = reinterpret_cast<QueuedPress*>(arg);
  if (event->type == KeyPress && event->xkey.keycode == want->keycode)
    want->found = true;
  return False;  // only looks: the queue stays as it is
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<X11GlobalShortcut*>(data);
  // A handler that fails must not end the process; GDK then sees the event as usual.
  try {
    return self->handle_native_event(native) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  } catch (...) {
    return GDK_FILTER_CONTINUE;
  }
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(Handler handler) : handler_(std::move(handler)) {}

X11GlobalShortcut::~X11GlobalShortcut() {
  release_grab();
  if (filter_installed_) {
    gdk_window_remove_filter(nullptr, on_x_event, this);
  }
}

void X11GlobalShortcut::release_grab() {
  if (!grab_)
    return;
  GdkDisplay* gdisplay = gdk_display_get_default();
  if (gdisplay && GDK_IS_X11_DISPLAY(gdisplay)) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdisplay);
    const ::Window root = DefaultRootWindow(display);
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned extra : lock_variants(grab_->numlock))
      XUngrabKey(display, static_cast<int>(grab_->keycode), grab_->modifiers | extra, root);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
  }
  grab_.reset();
}

Result<void> X11GlobalShortcut::register_shortcut(const Shortcut& shortcut) {
  GdkDisplay* gdisplay = gdk_display_get_default();
  if (!gdisplay || !GDK_IS_X11_DISPLAY(gdisplay))
    return fail("no hay pantalla X11 para atajos globales");
  const KeySym keysym = keysym_for_code(shortcut.code);
  if (keysym == NoSymbol)
    return fail("tecla desconocida: " + shortcut.code);
  Display* display = GDK_DISPLAY_XDISPLAY(gdisplay);
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0)
    return fail("la tecla no está en el teclado: " + shortcut.code);

  int first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &xi_opcode_, &first_event, &first_error))
    xi_opcode_ = -1;
  release_grab();
  Grab grab{shortcut, keycode, x11_modifiers(shortcut.modifiers), numlock_mask(display), false};
  const ::Window root = DefaultRootWindow(display);
  // Another client's grab of the same combination answers BadAccess, which arrives
  // asynchronously; the trap syncs and reports it instead of letting GDK abort.
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned extra : lock_variants(grab.numlock))
    XGrabKey(display, keycode, grab.modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(gdisplay);
  if (error != 0) {
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned extra : lock_variants(grab.numlock))
      XUngrabKey(display, keycode, grab.modifiers | extra, root);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    return fail(error == BadAccess ? "otra aplicación ya tiene el atajo"
                                   : "no se pudo registrar el atajo");
  }
  grab_ = grab;
  if (!filter_installed_) {
    // All windows: the grab's key events come on the root window, its focus events on the
    // focused toplevel.
    gdk_window_add_filter(nullptr, on_x_event, this);
    filter_installed_ = true;
  }
  return {};
}

// When the passive grab activates, X sends the focused window a FocusOut of a grab mode just
// before the key press (and a FocusIn after the release). GDK takes it for a loss of focus,
// so a handler run at the key press would find the window unfocused while the user works in
// it. The press is therefore delivered at that FocusOut, before GDK sees it, when the press
// is queued behind it; the queued press itself is then consumed as the held press.
bool X11GlobalShortcut::deliver_press_before_grab_focus_out(void* native) {
  auto* event = static_cast<XEvent*>(native);
  int mode = -1;
  if (event->type == FocusOut) {
    mode = event->xfocus.mode;
  } else if (event->type == GenericEvent && event->xcookie.extension == xi_opcode_ &&
             event->xcookie.data && event->xcookie.evtype == XI_FocusOut) {
    mode = static_cast<const XIFocusOutEvent*>(event->xcookie.data)->mode;
  }
  if (mode != XINotifyGrab && mode != XINotifyPassiveGrab)
    return false;
  if (grab_->pressed)
    return false;
  QueuedPress want{grab_->keycode, grab_->modifiers, false};
  XEvent unused;
  XCheckIfEvent(event->xany.display, &unused, match_press, reinterpret_cast<XPointer>(&want));
  if (!want.found) {
    // The server made the press together with this FocusOut; after a round trip it is in
    // the queue if it exists.
    XSync(event->xany.display, False);
    XCheckIfEvent(event->xany.display, &unused, match_press, reinterpret_cast<XPointer>(&want));
  }
  if (!want.found)
    return false;
  grab_->pressed = true;
  const Shortcut shortcut = grab_->shortcut;
  if (handler_)
    handler_(shortcut, ShortcutState::Pressed);
  return true;
}

bool X11GlobalShortcut::handle_native_event(void* native) {
  const auto* event = static_cast<const XEvent*>(native);
  if (!grab_)
    return false;
  if (event->type != KeyPress && event->type != KeyRelease) {
    (void)deliver_press_before_grab_focus_out(native);
    return false;  // GDK still sees every focus change
  }
  if (event->xkey.keycode != grab_->keycode)
    return false;
  const Shortcut shortcut = grab_->shortcut;
  if (event->type == KeyRelease) {
    // The modifiers may already be up when the key is released: the grab still routes the
    // release here, and it ends the press whatever state it carries.
    if (!grab_->pressed)
      return false;
    grab_->pressed = false;
    if (handler_)
      handler_(shortcut, ShortcutState::Released);
    return true;
  }
  if ((event->xkey.state & RELEVANT_MODIFIERS) != grab_->modifiers)
    return false;
  // GDK turns on detectable auto-repeat, so holding the keys repeats the press without
  // releases; only the first press of a hold counts, and one delivered at the FocusOut is not
  // delivered again.
  if (grab_->pressed)
    return true;
  grab_->pressed = true;
  if (handler_)
    handler_(shortcut, ShortcutState::Pressed);
  return true;
}

}  // namespace vantle::shell::gtk
