#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/load_recovery.hpp"

namespace vantle::shell::gtk {

class GtkApp;
class CommandBridge;

// One GTK window holding one WebKit web view. Built hidden; every member but navigate()
// runs on the main thread.
class MainWindow final : public Window, public std::enable_shared_from_this<MainWindow> {
 public:
  static Result<std::shared_ptr<MainWindow>> create(GtkApp& app, WindowOptions options);
  ~MainWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<void> navigate(const support::Url& url) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  MainWindow(GtkApp& app, WindowOptions options);
  Result<void> build();
  void connect_signals();
  void disconnect_signals();
  void load_start_page();
  void load_offline_page();
  // Carries out what the main frame's state answered, and keeps its timer.
  void carry(const LoadStep& step);
  void arm_timer();
  static gboolean on_timer(gpointer weak) noexcept;
  unsigned main_resource_status() const;
  std::optional<support::Url> provisional_address() const;
  // Starts compiling the content filter; false when it could not start.
  bool compile_content_filter();
  static void on_content_filter_saved(GObject* store, GAsyncResult* result, gpointer data) noexcept;
  void apply_zoom(int direction);  // +1 in, -1 out, 0 reset

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) noexcept;
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self) noexcept;
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) noexcept;
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*,
                                  gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self) noexcept;
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self) noexcept;
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*,
                                        gpointer self) noexcept;
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer self) noexcept;
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self) noexcept;
  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer self) noexcept;
  static void on_download_finished(WebKitDownload*, gpointer self) noexcept;
  static void on_download_failed(WebKitDownload*, GError*, gpointer self) noexcept;

  GtkApp& app_;
  WindowOptions options_;
  std::string label_;
  GtkWindow* window_ = nullptr;  // owned by GTK once shown; destroyed with the app
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<CommandBridge> bridge_;
  bool minimized_ = false;
  MainFrame frame_;  // the main frame's load state and the window's own loads
  guint timer_ = 0;  // the state's timer, when it waits for one
  std::optional<MainFrame::TimePoint> armed_;
  // Every handler this window connected, each carrying a raw `this`: they go with it.
  std::vector<gulong> window_handlers_;
  std::vector<gulong> view_handlers_;
  gulong download_handler_ = 0;
};

}  // namespace vantle::shell::gtk
