#pragma once

#include <gio/gio.h>

#include <chrono>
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
//
// Nothing here waits: each step is an asynchronous call whose answer, a Request object's
// Response signal, comes through the main loop, however long the portal's dialog is open.
class PortalGlobalShortcut {
 public:
  using Handler = std::function<void(const Shortcut&, ShortcutState)>;

  // A request's answer may be a person's (the portal's dialog): it is waited for up to
  // `answer_timeout`, and the main loop goes on meanwhile.
  static constexpr std::chrono::milliseconds ANSWER_TIMEOUT{120'000};

  explicit PortalGlobalShortcut(Handler handler,
                                std::chrono::milliseconds answer_timeout = ANSWER_TIMEOUT);
  ~PortalGlobalShortcut();
  PortalGlobalShortcut(const PortalGlobalShortcut&) = delete;
  PortalGlobalShortcut& operator=(const PortalGlobalShortcut&) = delete;

  // One shortcut at a time; a second registration replaces the first, and gives up one
  // still under way. Main thread. `done` gets the outcome on the main thread, once: at once
  // when the key is unknown or there is no session bus, otherwise when the portal has
  // answered. Refused when the session bus has no GlobalShortcuts portal, or the portal
  // does not bind the shortcut or does not answer in time.
  void register_shortcut(const Shortcut& shortcut, ShortcutRegistered done);

  // Gives up a registration still under way: its request is closed, its session too, and
  // its `done` is never called. For the program's end.
  void give_up();

 private:
  enum class Step { None, Version, Session, Bind };

  void create_session();
  void bind();
  void ask(const char* method, GVariant* parameters, const std::string& token);
  void answered(guint32 response, GVariant* results);
  void session_created(GVariant* results);
  void shortcut_bound(GVariant* results);
  void finish(Result<void> outcome);
  void drop_request(bool close);
  void close_session();
  guint subscribe_response(const std::string& path);
  static void on_version(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_request_handle(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_response(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* member, GVariant* parameters,
                          gpointer self) noexcept;
  static gboolean on_time_out(gpointer self) noexcept;
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* member, GVariant* parameters,
                        gpointer self) noexcept;

  Handler handler_;
  std::chrono::milliseconds answer_timeout_;
  Owned<GDBusConnection> bus_;
  std::optional<Shortcut> shortcut_;  // the bound one
  std::string session_;
  guint activated_ = 0;
  guint deactivated_ = 0;
  unsigned next_token_ = 0;

  // The registration under way.
  Step step_ = Step::None;
  Shortcut wanted_;
  ShortcutRegistered done_;
  Owned<GCancellable> call_;  // the call still without its reply
  std::string request_;       // the request still without its Response
  guint response_ = 0;
  guint timer_ = 0;
};

// The portal's text for a shortcut's keys ("CTRL+ALT+f"); empty for a key it cannot name.
std::string portal_trigger(const Shortcut& shortcut);

}  // namespace vantle::shell::gtk
