/*
 * Registers one desktop-wide shortcut through the GlobalShortcuts portal as a chain of
 * asynchronous D-Bus calls. A version read checks that the portal exists, CreateSession opens a
 * session, and BindShortcuts binds the keys; the last two are answered by a Request object's
 * Response signal. step_ records which answer is awaited. call_, request_, response_ and timer_
 * hold the single pending request and are torn down together by drop_request. Once bound,
 * Activated and Deactivated signals for this session and SHORTCUT_ID reach the handler as presses
 * and releases, and finish hands each outcome to done_ once.
 */
#include "shell/gtk/shortcut_portal.hpp"

#include <utility>

#include "shell/gtk/glib_ptr.hpp"

namespace vantle::shell::gtk {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
// The id the binding is made under; shortcut_bound and on_signal match the portal's answers and
// signals against it.
constexpr const char* SHORTCUT_ID = "toggle-window";
constexpr const char* SHORTCUT_DESCRIPTION = "Mostrar u ocultar Vantle";
// A plain call: the bus's own default time-out.
constexpr int CALL_TIMEOUT_MS = 25000;

// The part of a request's object path that names this connection: its unique name without
// the ":" and with "_" for every ".".
std::string sender_part(GDBusConnection* bus) {
  // A connection without a unique name yields an empty part rather than a null string.
  std::string name =
      g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  if (!name.empty() && name.front() == ':')
    name.erase(0, 1);
  // Example: the unique name ":1.42" becomes "1_42".
  for (char& c : name) {
    if (c == '.')
      c = '_';
  }
  return name;
}

// The reply of an asynchronous call, or null with the error; a cancelled call (its
// registration given up, or its request answered first) answers null and `cancelled`.
OwnedVariant call_reply(GObject* source, GAsyncResult* result, OwnedError& error, bool& cancelled) {
  GError* raw = nullptr;
  // The reply and the error are both taken into ownership here, so every early return in the
  // callers frees them.
  OwnedVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  error.reset(raw);
  // g_error_matches is false for a null error, so a successful reply never counts as cancelled.
  cancelled = g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  return reply;
}

}  // namespace

// Only "KeyA" to "KeyZ" and "Digit0" to "Digit9" are named. Modifiers always come in the order
// Control, Alt, Shift, Super. For example, code "KeyF" with Shift and Control gives
// "CTRL+SHIFT+f", and "Digit7" with no modifiers gives "7". Any other code gives an empty string.
std::string portal_trigger(const Shortcut& shortcut) {
  std::string key;
  const std::string& code = shortcut.code;
  // The size check makes sure exactly one character follows the prefix, so "KeyAB" is rejected.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    key = static_cast<char>(code[3] - 'A' + 'a');
  else if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    key = code[5];
  if (key.empty())
    return {};
  std::string trigger;
  if (shortcut.modifiers & Shortcut::Control)
    trigger += "CTRL+";
  if (shortcut.modifiers & Shortcut::Alt)
    trigger += "ALT+";
  if (shortcut.modifiers & Shortcut::Shift)
    trigger += "SHIFT+";
  if (shortcut.modifiers & Shortcut::Super)
    trigger += "LOGO+";
  return trigger + key;
}

PortalGlobalShortcut::PortalGlobalShortcut(Handler handler,
                                           std::chrono::milliseconds answer_timeout)
    : handler_(std::move(handler)), answer_timeout_(answer_timeout) {}

// give_up only acts while a registration is under way, so close_session is still needed to end the
// session of a shortcut already bound.
PortalGlobalShortcut::~PortalGlobalShortcut() {
  give_up();
  close_session();
}

// Unsubscribes the shortcut's signals, asks the portal to close the session and forgets the bound
// shortcut. It does nothing before the first registration has a bus.
void PortalGlobalShortcut::close_session() {
  if (!bus_)
    return;
  if (activated_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
  if (deactivated_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), deactivated_);
  activated_ = deactivated_ = 0;
  if (!session_.empty()) {
    // No callback and no cancellable: the Close goes out without waiting for or checking its
    // answer.
    g_dbus_connection_call(bus_.get(), PORTAL_NAME, session_.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  session_.clear();
  shortcut_.reset();
}

// Clears every part of the pending request together. With `close` false the Request object is left
// to the portal, for when it has already answered or was never created.
void PortalGlobalShortcut::drop_request(bool close) {
  if (call_) {
    g_cancellable_cancel(call_.get());
    // The cancelled call's callback still runs, but call_reply reports it as cancelled and it
    // returns without using the object.
    call_.reset();
  }
  if (response_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), response_);
  response_ = 0;
  if (timer_)
    g_source_remove(timer_);
  timer_ = 0;
  // The portal drops the request, and closes its dialog if it shows one.
  if (close && !request_.empty()) {
    g_dbus_connection_call(bus_.get(), PORTAL_NAME, request_.c_str(), REQUEST_INTERFACE, "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  request_.clear();
}

// done_ is dropped without being called, so a given-up registration reports nothing.
void PortalGlobalShortcut::give_up() {
  if (step_ == Step::None)
    return;
  drop_request(true);
  close_session();
  step_ = Step::None;
  done_ = nullptr;
}

// step_ and done_ are cleared before the callback runs, so a callback that starts a new
// registration keeps its own done_ and step_.
void PortalGlobalShortcut::finish(Result<void> outcome) {
  step_ = Step::None;
  auto done = std::move(done_);
  done_ = nullptr;
  if (done)
    done(std::move(outcome));
}

void PortalGlobalShortcut::register_shortcut(const Shortcut& shortcut, ShortcutRegistered done) {
  // Checked before the bus is touched, so an unknown key fails at once and leaves the current
  // binding in place.
  if (portal_trigger(shortcut).empty()) {
    done(fail("tecla desconocida"));
    return;
  }
  if (!bus_) {
    // The connection is made synchronously once and kept for every later registration; its error
    // is discarded.
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) {
      done(fail("no hay bus de sesión"));
      return;
    }
  }
  // give_up ends a registration still under way; close_session then ends the session of an
  // earlier, finished binding, so the old shortcut stops before the new one is asked for.
  give_up();
  close_session();
  wanted_ = shortcut;
  done_ = std::move(done);
  // Only a bus that offers the interface is asked; a missing portal answers at once.
  step_ = Step::Version;
  call_.reset(g_cancellable_new());
  // The value read is never used: only the call's success shows that a portal with the interface
  // is there.
  g_dbus_connection_call(bus_.get(), PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", SHORTCUTS_INTERFACE, "version"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                         call_.get(), on_version, this);
}

// A cancelled call returns before `p` is used, since cancellation comes from give_up or
// drop_request, the destructor included.
void PortalGlobalShortcut::on_version(GObject* source, GAsyncResult* result, gpointer p) noexcept {
  try {
    OwnedError error;
    bool cancelled = false;
    OwnedVariant version = call_reply(source, result, error, cancelled);
    if (cancelled)
      return;
    auto* self = static_cast<PortalGlobalShortcut*>(p);
    // The call has answered; dropping its cancellable marks that no call is pending.
    self->call_.reset();
    if (!version) {
      self->finish(fail("el escritorio no ofrece atajos globales: " + error_text(error.get())));
      return;
    }
    self->create_session();
  } catch (...) {
  }
}

// Listens for Response on exactly this request path and returns the subscription id, which
// drop_request later removes.
guint PortalGlobalShortcut::subscribe_response(const std::string& path) {
  return g_dbus_connection_signal_subscribe(bus_.get(), PORTAL_NAME, REQUEST_INTERFACE, "Response",
                                            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                            on_response, this, nullptr);
}

// Calls a portal method that answers through a Request object. Its Response is listened for
// on the path the portal will use before the call is made, so that a quick answer is not
// missed.
void PortalGlobalShortcut::ask(const char* method, GVariant* parameters, const std::string& token) {
  // Example: unique name ":1.42" and token "vantle3" give
  // "/org/freedesktop/portal/desktop/request/1_42/vantle3".
  request_ = std::string(PORTAL_PATH) + "/request/" + sender_part(bus_.get()) + "/" + token;
  response_ = subscribe_response(request_);
  // The timer covers the whole wait, the portal's dialog included, and on_time_out gives the
  // registration up when it fires.
  timer_ = g_timeout_add(static_cast<guint>(answer_timeout_.count()), on_time_out, this);
  call_.reset(g_cancellable_new());
  g_dbus_connection_call(bus_.get(), PORTAL_NAME, PORTAL_PATH, SHORTCUTS_INTERFACE, method,
                         parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                         call_.get(), on_request_handle, this);
}

void PortalGlobalShortcut::on_request_handle(GObject* source, GAsyncResult* result,
                                             gpointer p) noexcept {
  try {
    OwnedError error;
    bool cancelled = false;
    OwnedVariant reply = call_reply(source, result, error, cancelled);
    if (cancelled)
      return;
    auto* self = static_cast<PortalGlobalShortcut*>(p);
    self->call_.reset();
    if (!reply) {
      // No request path was confirmed, so none is closed. close_session ends the session only in
      // the Bind step, because session_ is still empty during Session.
      self->drop_request(false);
      self->close_session();
      self->finish(fail("el portal de atajos no respondió: " + error_text(error.get())));
      return;
    }
    const gchar* handle = nullptr;
    // `&o` borrows the string from reply, which stays alive until the end of this block.
    g_variant_get(reply.get(), "(&o)", &handle);
    // Older portals choose the path themselves.
    if (handle && self->request_ != handle) {
      g_dbus_connection_signal_unsubscribe(self->bus_.get(), self->response_);
      self->request_ = handle;
      self->response_ = self->subscribe_response(self->request_);
    }
  } catch (...) {
  }
}

gboolean PortalGlobalShortcut::on_time_out(gpointer p) noexcept {
  try {
    auto* self = static_cast<PortalGlobalShortcut*>(p);
    // Zeroed first, because returning G_SOURCE_REMOVE removes the source itself and drop_request
    // must not remove it a second time.
    self->timer_ = 0;
    self->drop_request(true);
    self->close_session();
    self->finish(fail("el portal de atajos no contestó a tiempo"));
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void PortalGlobalShortcut::on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer p) noexcept {
  try {
    auto* self = static_cast<PortalGlobalShortcut*>(p);
    // Answers that arrive when nothing is under way, or with an unexpected shape, are ignored.
    if (self->step_ == Step::None || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
      return;
    guint32 response = 2;
    GVariant* raw = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &raw);
    OwnedVariant results(raw);
    // Answered: the call's reply, if still to come, is of no more use.
    self->drop_request(false);
    self->answered(response, results.get());
  } catch (...) {
  }
}

void PortalGlobalShortcut::answered(guint32 response, GVariant* results) {
  // Any non-zero code counts as a refusal, whether it came from the portal or from the user in its
  // dialog.
  if (response != 0) {
    close_session();
    finish(fail("el portal de atajos rechazó la petición"));
  } else if (step_ == Step::Session) {
    session_created(results);
  } else if (step_ == Step::Bind) {
    shortcut_bound(results);
  }
}

void PortalGlobalShortcut::create_session() {
  // Tokens come from one counter, so every request has its own path. Example: the first
  // CreateSession uses "vantle1" with session token "vantle1_session", and the following
  // BindShortcuts uses "vantle2".
  const std::string token = "vantle" + std::to_string(++next_token_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string((token + "_session").c_str()));
  step_ = Step::Session;
  // step_ is set before ask, since the Response may arrive on any later pass of the main loop.
  ask("CreateSession", g_variant_new("(a{sv})", &options), token);
}

void PortalGlobalShortcut::session_created(GVariant* results) {
  // Documented as a string; some portals send an object path.
  OwnedVariant handle(results ? g_variant_lookup_value(results, "session_handle", nullptr)
                              : nullptr);
  const gchar* text = nullptr;
  if (handle && (g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                 g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    text = g_variant_get_string(handle.get(), nullptr);
  // A missing handle, or one that is not a valid object path, fails here. There is no session yet,
  // so there is nothing to close.
  if (!text || !g_variant_is_object_path(text)) {
    finish(fail("el portal de atajos no abrió una sesión"));
    return;
  }
  // session_ is stored before bind, so a later refusal or time-out closes this session.
  session_ = text;
  bind();
}

void PortalGlobalShortcut::bind() {
  const std::string token = "vantle" + std::to_string(++next_token_);
  const std::string trigger = portal_trigger(wanted_);
  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(SHORTCUT_DESCRIPTION));
  g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", SHORTCUT_ID, &info);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Subscribed before the binding is asked for: GDBus learns the portal's unique name for
  // this subscription only once the bus answers, and drops its signals until then, so a
  // press right after the binding would be lost. Signals before the binding are ignored.
  if (!activated_) {
    // Subscribed once per session; close_session zeroes both ids, so the next session subscribes
    // again.
    activated_ = g_dbus_connection_signal_subscribe(
        bus_.get(), PORTAL_NAME, SHORTCUTS_INTERFACE, "Activated", PORTAL_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    deactivated_ = g_dbus_connection_signal_subscribe(
        bus_.get(), PORTAL_NAME, SHORTCUTS_INTERFACE, "Deactivated", PORTAL_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }
  step_ = Step::Bind;
  ask("BindShortcuts",
      g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token);
}

void PortalGlobalShortcut::shortcut_bound(GVariant* results) {
  // The portal lists what it bound; a list without this shortcut is a refusal.
  OwnedVariant bound(results
                         ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                         : nullptr);
  // A result without a "shortcuts" list is taken as success.
  if (bound) {
    GVariantIter iter;
    g_variant_iter_init(&iter, bound.get());
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    bool found = false;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      // Each properties value is owned for one iteration, and the loop runs to the end so all of
      // them are freed.
      OwnedVariant owned_properties(properties);
      found = found || g_strcmp0(id, SHORTCUT_ID) == 0;
    }
    if (!found) {
      close_session();
      finish(fail("el portal de atajos no asignó el atajo"));
      return;
    }
  }
  // shortcut_ is set only now, and on_signal ignores every signal until it is.
  shortcut_ = wanted_;
  finish({});
}

void PortalGlobalShortcut::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* member, GVariant* parameters,
                                     gpointer p) noexcept {
  auto* self = static_cast<PortalGlobalShortcut*>(p);
  try {
    // The expected parameters are session path, shortcut id, timestamp and options; anything else
    // is ignored.
    if (!self->shortcut_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
      return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get_child(parameters, 0, "&o", &session);
    g_variant_get_child(parameters, 1, "&s", &id);
    if (self->session_ != session || g_strcmp0(id, SHORTCUT_ID) != 0)
      return;
    // Both subscriptions share this callback, so the signal's member name tells press from
    // release.
    const auto state =
        g_strcmp0(member, "Activated") == 0 ? ShortcutState::Pressed : ShortcutState::Released;
    if (self->handler_)
      self->handler_(*self->shortcut_, state);
  } catch (...) {
  }
}

}  // namespace vantle::shell::gtk
