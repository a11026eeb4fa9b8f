// A stand-in for the program that runs the tray, notification, shortcut, single-instance
// and window-state components with the real desktop logic around a plain window, so that
// the components can be driven on a real X server and session bus on their own.
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "build_config.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/shortcut_x11.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_sni.hpp"
#include "shell/gtk/window_state.hpp"
#include "window/tray.hpp"

namespace {

using namespace vantle;

// Wraps one GtkWindow in the shell's Window interface. Each action reports success, and navigate
// always fails because there is no page to load.
class HostWindow : public shell::Window {
 public:
  explicit HostWindow(GtkWindow* w) : window_(w) {}
  // The label is fixed to "main", so the tray logic's label checks match this window.
  const std::string& label() const override { return label_; }
  Result<void> show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Result<void> hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Result<void> unminimize() override {
    gtk_window_deiconify(window_);
    return {};
  }
  Result<void> set_focus() override {
    // gtk_window_present raises the window and asks for focus, which covers set_focus.
    gtk_window_present(window_);
    return {};
  }
  Result<bool> is_visible() override { return bool(gtk_widget_get_visible(GTK_WIDGET(window_))); }
  Result<bool> is_minimized() override {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    // Before the widget is realised it has no GdkWindow, so it counts as not minimised.
    return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
  }
  Result<bool> is_focused() override { return bool(gtk_window_is_active(window_)); }
  Result<void> navigate(const support::Url&) override { return fail("no web view"); }
  GtkWindow* native() const { return window_; }

 private:
  GtkWindow* window_;
  std::string label_ = "main";
};

// XDG_CONFIG_HOME is used only when it starts with "/". Otherwise the path is HOME/.config; a
// relative XDG_CONFIG_HOME also falls back to this. The application identifier is appended either
// way.
std::filesystem::path config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base = (xdg && xdg[0] == '/')
                                   ? std::filesystem::path(xdg)
                                   : std::filesystem::path(std::getenv("HOME")) / ".config";
  return base / build::APP_IDENTIFIER;
}

// Implements the App interface over the GTK tray, notification, shortcut and window-state
// components, so the window module's handlers run unchanged. The configuration and data folders
// both resolve to config_dir, so the notice markers sit in the same folder as the window-state
// store.
class HostApp : public shell::App {
 public:
  // Shortcut events reach handle_toggle_shortcut with this app, which is the same path the real
  // program takes through register_toggle_shortcut.
  HostApp()
      : store_(config_dir(), window::WINDOW_STATE_FLAGS, {}, std::nullopt),
        notifications_(build::APP_IDENTIFIER),
        shortcut_([this](const shell::Shortcut& s, shell::ShortcutState st) {
          window::handle_toggle_shortcut(*this, s, st);
        }) {}

  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    // Only the one window built here is known. Until build_window runs, main_ is null, so handlers
    // that look the window up do nothing.
    return label == "main" ? main_ : nullptr;
  }
  shell::ManagedState& state() override { return managed_; }
  Result<std::filesystem::path> home_dir() override { return std::getenv("HOME"); }
  Result<std::filesystem::path> app_config_dir() override { return config_dir(); }
  Result<std::filesystem::path> app_data_dir() override { return config_dir(); }
  // Only the title, size and minimum size are taken from the options; the page, script, filter and
  // hooks have no web view to go to.
  Result<std::shared_ptr<shell::Window>> build_window(shell::WindowOptions options) override {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), int(options.width), int(options.height));
    GdkGeometry hints{};
    hints.min_width = int(options.min_width);
    hints.min_height = int(options.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    // The close request runs the real close-to-tray logic. Returning TRUE from delete-event stops
    // GTK from destroying the window, so a prevented close becomes a hide.
    g_signal_connect(w, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       auto* app = static_cast<HostApp*>(d);
                       shell::WindowEvent event{shell::WindowEvent::Kind::CloseRequested};
                       window::handle_window_event(*app, *app->main_, event);
                       return event.close_prevented;
                     }),
                     this);
    main_ = std::make_shared<HostWindow>(GTK_WINDOW(w));
    // Tracked under the label main, so saving the window state records this window.
    store_.track(GTK_WINDOW(w), "main");
    return std::shared_ptr<shell::Window>(main_);
  }
  Result<void> build_tray(shell::TrayOptions options) override {
    return tray_.build(std::move(options), *this);
  }
  Result<void> open_url(std::string_view) override { return fail("no opener"); }
  Result<void> notify(std::string_view title, std::string_view body) override {
    return notifications_.notify(title, body);
  }
  Result<void> register_shortcut(const shell::Shortcut& s) override {
    return shortcut_.register_shortcut(s);
  }
  Result<void> save_window_state(std::uint32_t flags) override { return store_.save(flags); }
  // Hands out a uniform 16×16 image with 4 bytes per pixel, so the tray always has an icon.
  const context::IconImage* window_icon() const override { return &icon_; }
  shell::MessageAnswer show_message_dialog(const shell::MessageDialog&) override { return {}; }
  std::optional<shell::PickedFolder> pick_folder(const shell::FolderPicker&) override {
    return std::nullopt;
  }
  // The window state is saved before the main loop is left. main then returns exit_code once
  // gtk_main comes back.
  void exit(int code) override {
    store_.save_on_exit();
    exit_code = code;
    gtk_main_quit();
  }

  int exit_code = 0;
  context::IconImage icon_{std::vector<std::uint8_t>(16 * 16 * 4, 0x80), 16, 16};

 private:
  shell::ManagedState managed_;
  shell::gtk::WindowStateStore store_;
  shell::gtk::DesktopNotifications notifications_;
  shell::gtk::X11GlobalShortcut shortcut_;
  shell::gtk::StatusNotifierTray tray_;
  std::shared_ptr<HostWindow> main_;
};

}  // namespace

int main(int argc, char** argv) {
  // The guard starts before GTK and the app exist. app_ptr stays null until the app is built, so a
  // second launch that arrives earlier is dropped.
  HostApp* app_ptr = nullptr;
  shell::gtk::SingleInstanceGuard guard(
      build::APP_IDENTIFIER, [&](std::vector<std::string> args, std::string cwd) {
        if (app_ptr)
          window::handle_second_instance(*app_ptr, std::move(args), std::move(cwd));
      });
  // A failed start ends the process with code 101 before any window appears.
  if (auto r = guard.start(); !r) {
    g_printerr("no se pudo iniciar Vantle: %s\n", r.error().c_str());
    return 101;
  }
  gtk_init(&argc, &argv);
  HostApp app;
  app_ptr = &app;
  shell::WindowOptions options;
  options.label = "main";
  options.title = "Vantle";
  options.width = 1280;
  options.height = 820;
  options.min_width = 960;
  options.min_height = 640;
  // These options repeat the sizes and title that setup.hpp gives the real main window.
  // HostApp::build_window always returns a window, so the result is used unchecked.
  auto built = app.build_window(options);
  (void)(*built)->show();
  (void)(*built)->set_focus();
  if (auto r = window::build_tray(app); !r) {
    g_printerr("no se pudo iniciar Vantle: %s\n", r.error().c_str());
    return 101;
  }
  window::register_toggle_shortcut(app);
  // Printed once the window, the tray and the shortcut registration are in place. gtk_main then
  // runs until exit quits it.
  g_print("ready\n");
  gtk_main();
  return app.exit_code;
}
