#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "support/result.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace vantle::shell::gtk {

// The tray icon as a StatusNotifierItem served on the session bus, with its menu served
// through com.canonical.dbusmenu. The item says it is not only a menu (ItemIsMenu false),
// so hosts send a left click as Activate and show the menu on a right click. The item
// registers with org.kde.StatusNotifierWatcher whenever one is on the bus.
class StatusNotifierTray {
 public:
  static constexpr const char* ITEM_PATH = "/StatusNotifierItem";
  static constexpr const char* MENU_PATH = "/MenuBar";

  StatusNotifierTray();
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // One tray icon per process. The events are delivered to `options`' handlers with `app`.
  Result<void> build(TrayOptions options, App& app);

  // The well-known name the item owns on the bus.
  const std::string& bus_name() const { return bus_name_; }

  struct State;

 private:
  State* state_ = nullptr;
  std::string bus_name_;
};

}  // namespace vantle::shell::gtk
