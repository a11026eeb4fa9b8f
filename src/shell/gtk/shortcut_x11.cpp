#include "shell/gtk/shortcut_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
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

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<X11GlobalShortcut*>(data);
  return self->handle_native_event(native) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(Handler handler) : handler_(std::move(handler)) {}

X11GlobalShortcut::~X11GlobalShortcut() {
  release_grab();
  if (filter_installed_) {
    if (GdkWindow* root = gdk_get_default_root_window())
      gdk_window_remove_filter(root, on_root_event, this);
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
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, this);
    filter_installed_ = true;
  }
  return {};
}

bool X11GlobalShortcut::handle_native_event(void* native) {
  const auto* event = static_cast<const XEvent*>(native);
  if (!grab_ || (event->type != KeyPress && event->type != KeyRelease))
    return false;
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
  constexpr unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  if ((event->xkey.state & relevant) != grab_->modifiers)
    return false;
  // GDK turns on detectable auto-repeat, so holding the keys repeats the press without
  // releases; only the first press of a hold counts.
  if (grab_->pressed)
    return true;
  grab_->pressed = true;
  if (handler_)
    handler_(shortcut, ShortcutState::Pressed);
  return true;
}

}  // namespace vantle::shell::gtk
