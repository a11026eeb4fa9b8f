/*
 * Sends title-and-body desktop notifications over the session D-Bus, opening the connection on the
 * first notify and reusing it afterwards.
 */
#include "shell/gtk/notifications.hpp"

#include <gio/gio.h>

#include "shell/gtk/glib_ptr.hpp"

namespace vantle::shell::gtk {

DesktopNotifications::DesktopNotifications(std::string app_identifier)
    : app_identifier_(std::move(app_identifier)) {}

Result<void> DesktopNotifications::notify(std::string_view title, std::string_view body) {
  // A failed connection leaves bus_ empty, so the next notify tries again.
  if (!bus_) {
    GError* raw = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    // Takes ownership of the GError so it is freed whether or not the connection succeeded.
    OwnedError error(raw);
    if (!bus_)
      return fail("sin bus de sesión: " + error_text(error.get()));
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(app_identifier_.c_str()));
  // Copied into strings because a string_view need not end in a NUL.
  const std::string t(title), b(body);
  // Replaces-id 0 asks for a new notice, the empty string means no icon, and timeout -1 leaves
  // expiry to the server.
  GVariant* args = g_variant_new("(susssasa{sv}i)", app_identifier_.c_str(), 0u, "", t.c_str(),
                                 b.c_str(), nullptr, &hints, -1);
  g_dbus_connection_call(bus_.get(), "org.freedesktop.Notifications",
                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
  // Success means only that the call was queued, not that it was shown.
  return {};
}

}  // namespace vantle::shell::gtk
