#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "support/result.hpp"

namespace vantle::shell::gtk {

// A system-wide shortcut through the desktop's GlobalShortcuts portal on the session bus,
// the way to one where no client may grab keys for the whole desktop (Wayland). The
// registration creates a portal session and binds the shortcut with its keys as the
// preferred trigger; the portal (or the user, in its dialog) may refuse either step.
class PortalGlobalShortcut {
 public:
  using Handler = std::function<void(const Shortcut&, ShortcutState)>;

  explicit PortalGlobalShortcut(Handler handler);
  ~PortalGlobalShortcut();
  PortalGlobalShortcut(const PortalGlobalShortcut&) = delete;
  PortalGlobalShortcut& operator=(const PortalGlobalShortcut&) = delete;

  // One shortcut at a time; a second registration replaces the first. Runs on the main
  // thread and waits there for the portal's answers, each for a bounded time. Refused when
  // the session bus has no GlobalShortcuts portal, the key is unknown, or the portal does
  // not bind it.
  Result<void> register_shortcut(const Shortcut& shortcut);

 private:
  Result<std::string> create_session();
  Result<void> bind(const std::string& session, const Shortcut& shortcut);
  void close_session();
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer self) noexcept;

  Handler handler_;
  Owned<GDBusConnection> bus_;
  std::optional<Shortcut> shortcut_;
  std::string session_;
  guint activated_ = 0;
  guint deactivated_ = 0;
  unsigned next_token_ = 0;
};

// The portal's text for a shortcut's keys ("CTRL+ALT+f"); empty for a key it cannot name.
std::string portal_trigger(const Shortcut& shortcut);

}  // namespace vantle::shell::gtk
