#include "shell/gtk/shortcut_portal.hpp"

#include <utility>

#include "shell/gtk/glib_ptr.hpp"

namespace vantle::shell::gtk {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS_INTERFACE = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
constexpr const char* SHORTCUT_ID = "toggle-window";
constexpr const char* SHORTCUT_DESCRIPTION = "Mostrar u ocultar Vantle";
// A plain call, and the wait for a request's answer: the bus's own default time-out.
constexpr int CALL_TIMEOUT_MS = 25000;

struct Answer {
  bool done = false;
  guint32 response = 2;
  OwnedVariant results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer p) noexcept {
  auto* answer = static_cast<Answer*>(p);
  if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
    return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  answer->results.reset(results);
  answer->done = true;
}

gboolean on_time_out(gpointer p) noexcept {
  *static_cast<bool*>(p) = true;
  return G_SOURCE_REMOVE;
}

// The part of a request's object path that names this connection: its unique name without
// the ":" and with "_" for every ".".
std::string sender_part(GDBusConnection* bus) {
  std::string name =
      g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  if (!name.empty() && name.front() == ':')
    name.erase(0, 1);
  for (char& c : name) {
    if (c == '.')
      c = '_';
  }
  return name;
}

// Calls a portal method that answers through a Request object, and waits for its Response.
// The Response is listened for on the path the portal will use before the call is made, so
// that a quick answer is not missed; the wait runs a context of its own, so nothing else of
// the program runs meanwhile.
Result<Answer> request(GDBusConnection* bus, const char* method, GVariant* parameters,
                       const std::string& token) {
  g_variant_ref_sink(parameters);
  OwnedVariant owned_parameters(parameters);
  const std::string path = std::string(PORTAL_PATH) + "/request/" + sender_part(bus) + "/" + token;
  OwnedMainContext owned_context(g_main_context_new());
  GMainContext* context = owned_context.get();
  g_main_context_push_thread_default(context);
  Answer answer;
  auto subscribe = [&](const char* at) {
    return g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, REQUEST_INTERFACE, "Response", at,
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                              &answer, nullptr);
  };
  guint subscription = subscribe(path.c_str());
  GError* error = nullptr;
  OwnedVariant reply(g_dbus_connection_call_sync(
      bus, PORTAL_NAME, PORTAL_PATH, SHORTCUTS_INTERFACE, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error));
  OwnedError owned_error(error);
  if (reply) {
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // Older portals choose the path themselves.
    if (handle && path != handle) {
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      subscription = subscribe(handle);
    }
    bool timed_out = false;
    OwnedSource timer(g_timeout_source_new(CALL_TIMEOUT_MS));
    g_source_set_callback(timer.get(), on_time_out, &timed_out, nullptr);
    g_source_attach(timer.get(), context);
    while (!answer.done && !timed_out)
      g_main_context_iteration(context, TRUE);
    g_source_destroy(timer.get());
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context);
  // Let the unsubscription's clean-up run before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  owned_context.reset();
  if (!reply)
    return fail("el portal de atajos no respondió: " + error_text(owned_error.get()));
  if (!answer.done)
    return fail("el portal de atajos no contestó a tiempo");
  if (answer.response != 0)
    return fail("el portal de atajos rechazó la petición");
  return answer;
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) {
  std::string key;
  const std::string& code = shortcut.code;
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

PortalGlobalShortcut::PortalGlobalShortcut(Handler handler) : handler_(std::move(handler)) {}

PortalGlobalShortcut::~PortalGlobalShortcut() {
  close_session();
}

void PortalGlobalShortcut::close_session() {
  if (!bus_)
    return;
  if (activated_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
  if (deactivated_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), deactivated_);
  activated_ = deactivated_ = 0;
  if (!session_.empty()) {
    g_dbus_connection_call(bus_.get(), PORTAL_NAME, session_.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }
  session_.clear();
  shortcut_.reset();
}

Result<void> PortalGlobalShortcut::register_shortcut(const Shortcut& shortcut) {
  if (portal_trigger(shortcut).empty())
    return fail("tecla desconocida");
  if (!bus_) {
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_)
      return fail("no hay bus de sesión");
  }
  close_session();
  // Only a bus that offers the interface is asked; a missing portal answers at once.
  GError* error = nullptr;
  OwnedVariant version(g_dbus_connection_call_sync(
      bus_.get(), PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", SHORTCUTS_INTERFACE, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error));
  OwnedError owned_error(error);
  if (!version)
    return fail("el escritorio no ofrece atajos globales: " + error_text(error));
  auto session = create_session();
  if (!session)
    return fail(session.error());
  session_ = *session;
  if (auto bound = bind(session_, shortcut); !bound) {
    close_session();
    return bound;
  }
  shortcut_ = shortcut;
  activated_ = g_dbus_connection_signal_subscribe(
      bus_.get(), PORTAL_NAME, SHORTCUTS_INTERFACE, "Activated", PORTAL_PATH, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  deactivated_ = g_dbus_connection_signal_subscribe(
      bus_.get(), PORTAL_NAME, SHORTCUTS_INTERFACE, "Deactivated", PORTAL_PATH, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  return {};
}

Result<std::string> PortalGlobalShortcut::create_session() {
  const std::string token = "vantle" + std::to_string(++next_token_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string((token + "_session").c_str()));
  auto answer = request(bus_.get(), "CreateSession", g_variant_new("(a{sv})", &options), token);
  if (!answer)
    return fail(answer.error());
  // Documented as a string; some portals send an object path.
  OwnedVariant handle(answer->results
                          ? g_variant_lookup_value(answer->results.get(), "session_handle", nullptr)
                          : nullptr);
  if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return fail("el portal de atajos no abrió una sesión");
  const gchar* text = g_variant_get_string(handle.get(), nullptr);
  if (!g_variant_is_object_path(text))
    return fail("el portal de atajos no abrió una sesión");
  return std::string(text);
}

Result<void> PortalGlobalShortcut::bind(const std::string& session, const Shortcut& shortcut) {
  const std::string token = "vantle" + std::to_string(++next_token_);
  const std::string trigger = portal_trigger(shortcut);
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
  auto answer = request(
      bus_.get(), "BindShortcuts",
      g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options), token);
  if (!answer)
    return fail(answer.error());
  // The portal lists what it bound; a list without this shortcut is a refusal.
  GVariant* bound = answer->results ? g_variant_lookup_value(answer->results.get(), "shortcuts",
                                                             G_VARIANT_TYPE("a(sa{sv})"))
                                    : nullptr;
  if (!bound)
    return {};
  OwnedVariant owned_bound(bound);
  GVariantIter iter;
  g_variant_iter_init(&iter, bound);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  bool found = false;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    OwnedVariant owned_properties(properties);
    found = found || g_strcmp0(id, SHORTCUT_ID) == 0;
  }
  if (!found)
    return fail("el portal de atajos no asignó el atajo");
  return {};
}

void PortalGlobalShortcut::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* member, GVariant* parameters,
                                     gpointer p) noexcept {
  auto* self = static_cast<PortalGlobalShortcut*>(p);
  try {
    if (!self->shortcut_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
      return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get_child(parameters, 0, "&o", &session);
    g_variant_get_child(parameters, 1, "&s", &id);
    if (self->session_ != session || g_strcmp0(id, SHORTCUT_ID) != 0)
      return;
    const auto state =
        g_strcmp0(member, "Activated") == 0 ? ShortcutState::Pressed : ShortcutState::Released;
    if (self->handler_)
      self->handler_(*self->shortcut_, state);
  } catch (...) {
  }
}

}  // namespace vantle::shell::gtk
