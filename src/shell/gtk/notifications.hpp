#pragma once

#include <string>
#include <string_view>

#include "shell/gtk/glib_ptr.hpp"
#include "support/result.hpp"

namespace vantle::shell::gtk {

// Desktop notifications through org.freedesktop.Notifications on the session bus. The call
// is sent without waiting for the server's answer, so a slow or missing server never blocks
// the main loop; its error is ignored like every other notification failure.
class DesktopNotifications {
 public:
  explicit DesktopNotifications(std::string app_identifier);
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Title and body only: no icon, sound or action. The desktop-entry hint names the
  // application so that the desktop groups the notice with it.
  Result<void> notify(std::string_view title, std::string_view body);

 private:
  std::string app_identifier_;
  Owned<GDBusConnection> bus_;
};

}  // namespace vantle::shell::gtk
