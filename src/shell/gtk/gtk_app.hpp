#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/context_access.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace vantle::shell::gtk {

class MainWindow;
// The components, each in a file of its own.
class SingleInstanceGuard;
class WindowStateStore;
class DesktopNotifications;
class X11GlobalShortcut;
class PortalGlobalShortcut;
class StatusNotifierTray;

// The shell application on GTK 3 and WebKitGTK 4.1: the App that the desktop logic sees and
// the Application whose event loop start-up runs.
class GtkApp final : public App, public Application {
 public:
  GtkApp(AppBuilder builder, ShellContext context);
  ~GtkApp() override;

  // Initialises the toolkit, the web context and the components, in the builder's order.
  Result<void> init();

  // App
  std::shared_ptr<Window> get_window(std::string_view label) override;
  ManagedState& state() override { return state_; }
  Result<std::filesystem::path> home_dir() override;
  Result<std::filesystem::path> app_config_dir() override;
  Result<std::filesystem::path> app_data_dir() override;
  bool entry_exists(const std::filesystem::path& path) override;
  void write_marker(const std::filesystem::path& path, std::string_view text) override;
  Result<std::shared_ptr<Window>> build_window(WindowOptions options) override;
  Result<void> build_tray(TrayOptions options) override;
  Result<void> open_url(std::string_view url) override;
  Result<void> notify(std::string_view title, std::string_view body) override;
  void register_shortcut(const Shortcut& shortcut, ShortcutRegistered done) override;
  Result<void> save_window_state(std::uint32_t flags) override;
  const context::IconImage* window_icon() const override;
  std::string package_version() const override;
  MessageAnswer show_message_dialog(const MessageDialog& dialog) override;
  std::optional<PickedFolder> pick_folder(const FolderPicker& picker) override;
  void exit(int code) override;

  // Application
  [[noreturn]] void run() override;

  // For the windows of this application (main thread).
  WebKitWebContext* web_context() const { return web_context_.get(); }
  const ShellContext& context() const { return context_; }
  const std::string& bridge_world() const { return bridge_world_; }
  // Runs the window-event handlers; answers whether the close was prevented.
  void dispatch_window_event(Window& window, WindowEvent& event);
  // Hands an admitted call to the command handler; false when it was not handled.
  bool dispatch_command(Invocation& invocation);
  void forget_window(const std::string& label);
  GtkWindow* native_window(std::string_view label);

 private:
  Result<void> init_component(const Component& component);
  Result<void> init_web_context();
  static gboolean run_setup(gpointer self) noexcept;

  AppBuilder builder_;
  ShellContext context_;
  ManagedState state_;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<MainWindow>, std::less<>> windows_;
  Owned<WebKitWebContext> web_context_;
  std::string bridge_world_;
  int exit_code_ = 0;
  std::unique_ptr<SingleInstanceGuard> single_instance_;
  std::unique_ptr<WindowStateStore> window_state_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<X11GlobalShortcut> shortcut_;
  std::unique_ptr<PortalGlobalShortcut> shortcut_portal_;
  std::unique_ptr<StatusNotifierTray> tray_;
};

}  // namespace vantle::shell::gtk
