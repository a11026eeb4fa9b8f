/*
 * Shows a tray icon through the StatusNotifierItem protocol, with a dbusmenu context menu, on the
 * session bus. build registers an item object and a menu object from the XML interfaces, owns a
 * bus name made from the process id, and watches for the StatusNotifierWatcher. Whenever the name
 * is owned and a watcher is present, the item registers itself with that watcher. All callbacks
 * share one State, which also answers layout and property queries from options.menu. Menu ids are
 * 1 to n by position in options.menu, and 0 is the root. Icon activations and menu clicks reach
 * the handlers in options.
 */
#include "shell/gtk/tray_sni.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <string_view>

#include "shell/gtk/glib_ptr.hpp"

namespace vantle::shell::gtk {

namespace {

// GDBus dispatches only the members declared here to item_method and item_property.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The menu interface served by menu_method and menu_property; every reply must match the
// out-argument types declared here.
constexpr const char* MENU_XML = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// Used both as the watcher's bus name and as its interface name.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// A builder whose contents are freed when a throw (an allocation that fails, say) leaves it
// unfinished; clearing one that g_variant_builder_end has already emptied does nothing.
struct BuilderScope {
  GVariantBuilder b;
  explicit BuilderScope(const GVariantType* type) { g_variant_builder_init(&b, type); }
  // Lets the tree-building functions throw without leaking a half-built builder.
  ~BuilderScope() { g_variant_builder_clear(&b); }
  BuilderScope(const BuilderScope&) = delete;
  BuilderScope& operator=(const BuilderScope&) = delete;
};

// The pixmap form of the tray protocol: 32-bit ARGB pixels in network byte order.
GVariant* icon_pixmaps(const std::optional<context::IconImage>& icon) {
  // Produces either an empty array or exactly one pixmap, for a single icon size.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    std::vector<std::uint8_t> argb(icon->rgba.size());
    // Moves alpha to the front. Example: the bytes 10, 20, 30, 255 (R, G, B, A) become 255, 10,
    // 20, 30.
    for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    // GLib copies the elements into the new value, so argb may go out of scope after this.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(icon->width),
                          static_cast<gint32>(icon->height), bytes);
  }
  return g_variant_builder_end(&b);
}

// An empty a(iiay), for the pixmap properties that have no image.
GVariant* no_pixmaps() {
  return icon_pixmaps(std::nullopt);
}

// dbusmenu reads "_" as the mark of a mnemonic; a literal one is doubled.
std::string menu_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_')
      out += '_';
  }
  return out;
}

// "CmdOrCtrl+Alt+F" as dbusmenu's shortcut property: [["Control", "Alt", "F"]].
GVariant* shortcut_property(std::string_view accelerator) {
  BuilderScope keys_scope(G_VARIANT_TYPE("as"));
  GVariantBuilder& keys = keys_scope.b;
  std::size_t start = 0;
  // `<=` lets an empty accelerator, or one ending in '+', yield one last empty part, which is then
  // skipped.
  while (start <= accelerator.size()) {
    const auto end = accelerator.find('+', start);
    const auto part = accelerator.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string key(part);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl")
      key = "Control";
    if (part == "Super" || part == "Meta" || part == "Cmd")
      key = "Super";
    if (!key.empty())
      g_variant_builder_add(&keys, "s", key.c_str());
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  return g_variant_builder_end(&all);
}

// A null or empty list of names means every property is wanted; otherwise it is a linear search by
// name.
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0)
    return true;
  OwnedStrvArray list(g_variant_get_strv(names, nullptr));
  bool found = false;
  for (const gchar** p = list.get(); *p; ++p)
    found = found || std::string_view(*p) == name;
  return found;
}

}  // namespace

// Everything the D-Bus callbacks need; a single instance is passed as user data to every
// registration and watcher.
struct StatusNotifierTray::State {
  App* app = nullptr;
  TrayOptions options;
  Owned<GDBusConnection> bus;
  OwnedNodeInfo item_info;
  OwnedNodeInfo menu_info;
  // Each id is zero until its registration succeeds, and the destructor releases only the non-zero
  // ones.
  guint item_registration = 0, menu_registration = 0, owner_id = 0, watch_id = 0;
  // Both must be true before register_with_watcher calls the watcher.
  bool name_owned = false, watcher_present = false;
  std::string bus_name;
  // Never changes after build, since the menu is fixed for the tray's whole life.
  guint32 revision = 1;

  // Only 1 to menu.size() are items; the root id 0 is not, so callers test it separately.
  bool valid_item(gint32 id) const {
    return id >= 1 && static_cast<std::size_t>(id) <= options.menu.size();
  }
  // Requires valid_item(id).
  const MenuEntry& entry(gint32 id) const { return options.menu[static_cast<std::size_t>(id - 1)]; }

  GVariant* item_properties(gint32 id, GVariant* names) const {
    BuilderScope scope(G_VARIANT_TYPE("a{sv}"));
    GVariantBuilder& b = scope.b;
    // A value that is not wanted is still floating; sinking it and letting `unwanted` release it
    // frees it.
    auto add = [&](const char* key, GVariant* value) {
      OwnedVariant unwanted;
      if (wanted(names, key))
        g_variant_builder_add(&b, "{sv}", key, value);
      else
        unwanted.reset(g_variant_ref_sink(value));
    };
    // The root carries only the property that makes hosts show its children as a submenu.
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else {
      const MenuEntry& e = entry(id);
      if (e.separator) {
        add("type", g_variant_new_string("separator"));
      } else {
        add("label", g_variant_new_string(menu_label(e.label).c_str()));
        add("enabled", g_variant_new_boolean(e.enabled));
        add("visible", g_variant_new_boolean(TRUE));
        if (e.accelerator)
          add("shortcut", shortcut_property(*e.accelerator));
      }
    }
    return g_variant_builder_end(&b);
  }

  // Only the root lists children, and only when depth is non-zero. Each child is built with depth
  // 0, so the tree has exactly two levels; any other id gets an empty children array.
  GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
    BuilderScope scope(G_VARIANT_TYPE("av"));
    GVariantBuilder& children = scope.b;
    if (id == 0 && depth != 0) {
      for (std::size_t i = 1; i <= options.menu.size(); ++i)
        g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i), 0, names));
    }
    GVariant* properties = item_properties(id, names);
    return g_variant_new("(i@a{sv}@av)", id, properties, g_variant_builder_end(&children));
  }

  // Each handler call receives its own event, a press followed by a release.
  void icon_event(TrayIconEvent::Button button) {
    if (!options.on_icon_event)
      return;
    // The host reports a whole click; the handlers see its press, then its release.
    options.on_icon_event(*app,
                          {TrayIconEvent::Kind::Click, button, TrayIconEvent::ButtonState::Down});
    options.on_icon_event(*app,
                          {TrayIconEvent::Kind::Click, button, TrayIconEvent::ButtonState::Up});
  }

  // Answers whether `id` names an item; a click on an enabled item reaches the handler.
  bool menu_event(gint32 id, const char* event_id) {
    // An unknown id returns false and runs no handler. Any event other than "clicked", and any
    // event on the root, is accepted and ignored.
    if (id != 0 && !valid_item(id))
      return false;
    if (id == 0 || std::string_view(event_id) != "clicked")
      return true;
    const MenuEntry& e = entry(id);
    if (e.separator || !e.enabled || !options.on_menu_event)
      return true;
    const std::string item_id = e.id;  // the handler may end the process
    options.on_menu_event(*app, item_id);
    return true;
  }

  // Called from both the name-acquired and the watcher-appeared callbacks, so registration happens
  // whichever comes second. The call does not wait for or check its answer.
  void register_with_watcher() {
    if (!name_owned || !watcher_present)
      return;
    g_dbus_connection_call(bus.get(), WATCHER_NAME, "/StatusNotifierWatcher", WATCHER_NAME,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
};

namespace {

using State = StatusNotifierTray::State;

// The shared reply for any method that names a menu id outside 0 to n.
void return_unknown(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                             "Unknown menu item");
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto* s = static_cast<State*>(data);
  const std::string_view m(method);
  // Every method is answered at once with an empty reply, Scroll and ProvideXdgActivationToken
  // included, before any handler runs.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  try {
    if (m == "Activate")
      s->icon_event(TrayIconEvent::Button::Left);
    // Activate is the left button, SecondaryActivate the middle one and ContextMenu the right one.
    if (m == "SecondaryActivate")
      s->icon_event(TrayIconEvent::Button::Middle);
    if (m == "ContextMenu")
      s->icon_event(TrayIconEvent::Button::Right);
  } catch (...) {
  }
}

GVariant* item_property_value(State* s, std::string_view p) {
  if (p == "Category")
    return g_variant_new_string("ApplicationStatus");
  if (p == "Id")
    return g_variant_new_string(s->options.id.c_str());
  if (p == "Title")
    return g_variant_new_string(s->options.tooltip.c_str());
  if (p == "Status")
    return g_variant_new_string("Active");
  if (p == "WindowId")
    return g_variant_new_int32(0);
  if (p == "IconPixmap")
    return icon_pixmaps(s->options.icon);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
    return no_pixmaps();
  // The tuple holds an icon name, pixmaps, a title and a description; only the title, set to the
  // tooltip text, is filled.
  if (p == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), s->options.tooltip.c_str(), "");
  // Tells the host whether a left click should open the menu instead of calling Activate.
  if (p == "ItemIsMenu")
    return g_variant_new_boolean(s->options.menu_on_left_click);
  if (p == "Menu")
    return g_variant_new_object_path(StatusNotifierTray::MENU_PATH);
  return g_variant_new_string("");  // the icon names: the image is the pixmap alone
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError** error, gpointer data) noexcept {
  try {
    return item_property_value(static_cast<State*>(data), property);
  } catch (...) {
    // A throw becomes a D-Bus error instead of leaving the C callback.
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "property request failed");
    return nullptr;
  }
}

// Sets `answered` once a reply has gone out, so that menu_method's catch does not answer a second
// time.
void answer_menu_method(State* s, std::string_view m, GVariant* params,
                        GDBusMethodInvocation* invocation, bool& answered) {
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* raw_names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &raw_names);
    // The `@as` value is returned with a reference, which `names` now owns.
    OwnedVariant names(raw_names);
    // An unknown parent is refused; parent 0 or a valid item gets its layout.
    if (parent != 0 && !s->valid_item(parent))
      return return_unknown(invocation);
    GVariant* reply =
        g_variant_new("(u@(ia{sv}av))", s->revision, s->layout(parent, depth, names.get()));
    return g_dbus_method_invocation_return_value(invocation, reply);
  }
  if (m == "GetGroupProperties") {
    GVariant *raw_ids = nullptr, *raw_names = nullptr;
    g_variant_get(params, "(@ai@as)", &raw_ids, &raw_names);
    OwnedVariant ids(raw_ids), names(raw_names);
    BuilderScope scope(G_VARIANT_TYPE("a(ia{sv})"));
    GVariantBuilder& b = scope.b;
    gsize n = 0;
    // ids is read as a raw array of gint32. An empty list means every id from 0 to n, e.g. 0, 1,
    // 2, 3 for three entries.
    const auto* list =
        static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &n, sizeof(gint32)));
    std::vector<gint32> wanted_ids(list, list + n);
    if (wanted_ids.empty())
      for (gint32 i = 0; i <= static_cast<gint32>(s->options.menu.size()); ++i)
        wanted_ids.push_back(i);
    // Unknown ids are left out of the answer without an error.
    for (gint32 id : wanted_ids)
      if (id == 0 || s->valid_item(id))
        g_variant_builder_add(&b, "(i@a{sv})", id, s->item_properties(id, names.get()));
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (id != 0 && !s->valid_item(id))
      return return_unknown(invocation);
    // The property dict is floating; sinking it gives `props` ownership, so it can be freed once
    // the value has been looked up.
    OwnedVariant props(g_variant_ref_sink(s->item_properties(id, nullptr)));
    OwnedVariant value(g_variant_lookup_value(props.get(), name, nullptr));
    props.reset();
    if (!value)
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.InvalidArgs", "Unknown property");
    GVariant* reply = g_variant_new("(v)", value.get());
    value.reset();
    return g_dbus_method_invocation_return_value(invocation, reply);
  }
  if (m == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* payload = nullptr;
    guint32 timestamp = 0;
    // event_id is borrowed from params, which belongs to the invocation the reply below releases,
    // so it is copied into `event` first.
    g_variant_get(params, "(i&svu)", &id, &event_id, &payload, &timestamp);
    OwnedVariant owned_payload(payload);
    if (id != 0 && !s->valid_item(id))
      return return_unknown(invocation);
    const std::string event(event_id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The menu's "quit" ends the loop; the program's end sends this answer out first.
    answered = true;
    s->menu_event(id, event.c_str());
    return;
  }
  if (m == "EventGroup") {
    GVariantIter* raw_iter = nullptr;
    // Each `&s` is borrowed only for one iteration, so ids and names are copied into `events`
    // before the iterator is freed.
    g_variant_get(params, "(a(isvu))", &raw_iter);
    OwnedVariantIter iter(raw_iter);
    std::vector<std::pair<gint32, std::string>> events;
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* payload = nullptr;
    guint32 timestamp = 0;
    while (g_variant_iter_loop(iter.get(), "(i&svu)", &id, &event_id, &payload, &timestamp))
      events.emplace_back(id, event_id);
    iter.reset();
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Unknown ids are reported in idErrors, yet still go to menu_event, which runs no handler for
    // them.
    for (const auto& [eid, _] : events)
      if (eid != 0 && !s->valid_item(eid))
        g_variant_builder_add(&errors, "i", eid);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    // The menu's "quit" ends the loop; the program's end sends this answer out first.
    answered = true;
    for (const auto& [eid, name] : events)
      s->menu_event(eid, name.c_str());
    return;
  }
  // FALSE: the menu never changes, so the host never needs to fetch it again.
  if (m == "AboutToShow")
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  if (m == "AboutToShowGroup")
    return g_dbus_method_invocation_return_value(invocation,
                                                 g_variant_new("(aiai)", nullptr, nullptr));
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             "Unknown method");
}

// Every method call gets exactly one answer, also when building it fails; the answer goes
// out before the menu's handler runs, which may end the process.
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  bool answered = false;
  try {
    answer_menu_method(static_cast<State*>(data), method, params, invocation, answered);
  } catch (...) {
    if (!answered)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "menu request failed");
  }
}

GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError**, gpointer) noexcept {
  const std::string_view p(property);
  // The dbusmenu protocol version this server reports.
  if (p == "Version")
    return g_variant_new_uint32(3);
  if (p == "TextDirection")
    return g_variant_new_string("ltr");
  if (p == "Status")
    return g_variant_new_string("normal");
  // Any other name, which can only be IconThemePath, gets an empty string list.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// The set_property slot is null: every declared property is read-only.
const GDBusInterfaceVTable ITEM_VTABLE = {item_method, item_property, nullptr, {}};
const GDBusInterfaceVTable MENU_VTABLE = {menu_method, menu_property, nullptr, {}};

}  // namespace

// Example: process 4242 owns "org.kde.StatusNotifierItem-4242-1", so two processes never claim the
// same name.
StatusNotifierTray::StatusNotifierTray()
    : bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {}

// The name watch and ownership are dropped before State is freed, so their callbacks never reach
// freed memory.
StatusNotifierTray::~StatusNotifierTray() {
  if (!state_)
    return;
  if (state_->watch_id)
    g_bus_unwatch_name(state_->watch_id);
  if (state_->owner_id)
    g_bus_unown_name(state_->owner_id);
  if (state_->item_registration)
    g_dbus_connection_unregister_object(state_->bus.get(), state_->item_registration);
  if (state_->menu_registration)
    g_dbus_connection_unregister_object(state_->bus.get(), state_->menu_registration);
  delete state_;
}

Result<void> StatusNotifierTray::build(TrayOptions options, App& app) {
  // A tray can be built only once; state_ stays set even after a failed build.
  if (state_)
    return fail("el icono de la bandeja ya existe");
  GError* raw = nullptr;
  Owned<GDBusConnection> owned_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!owned_bus) {
    OwnedError error(raw);
    return fail("no se pudo crear el icono de la bandeja: " + error_text(error.get()));
  }
  GDBusConnection* bus = owned_bus.get();
  // State exists before any registration because each one is handed its pointer.
  state_ = new State;
  auto* s = state_;
  s->app = &app;
  s->options = std::move(options);
  s->bus = std::move(owned_bus);
  s->bus_name = bus_name_;
  s->item_info.reset(g_dbus_node_info_new_for_xml(ITEM_XML, nullptr));
  s->menu_info.reset(g_dbus_node_info_new_for_xml(MENU_XML, nullptr));

  // Each XML node holds a single interface. The menu is registered only if the item was, and `raw`
  // receives whichever error came first.
  s->item_registration = g_dbus_connection_register_object(
      bus, ITEM_PATH, s->item_info->interfaces[0], &ITEM_VTABLE, s, nullptr, &raw);
  if (s->item_registration)
    s->menu_registration = g_dbus_connection_register_object(
        bus, MENU_PATH, s->menu_info->interfaces[0], &MENU_VTABLE, s, nullptr, &raw);
  // On failure state_ stays, so the destructor unregisters whichever object did register.
  if (!s->item_registration || !s->menu_registration) {
    OwnedError error(raw);
    return fail("no se pudo crear el icono de la bandeja: " + error_text(error.get()));
  }

  // The captureless lambdas become plain C function pointers; acquiring the name triggers
  // registration with a watcher that is already present.
  s->owner_id = g_bus_own_name_on_connection(
      bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) noexcept {
        auto* st = static_cast<State*>(data);
        st->name_owned = true;
        st->register_with_watcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) noexcept {
        // Losing the name stops later watcher appearances from registering an item this process no
        // longer owns.
        static_cast<State*>(data)->name_owned = false;
      },
      s, nullptr);
  // A watcher that starts later (a panel restarting) gets the item as soon as it appears.
  s->watch_id = g_bus_watch_name_on_connection(
      bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
        auto* st = static_cast<State*>(data);
        st->watcher_present = true;
        st->register_with_watcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) noexcept {
        // A watcher that comes back later triggers a fresh registration through the appeared
        // callback.
        static_cast<State*>(data)->watcher_present = false;
      },
      s, nullptr);
  return {};
}

}  // namespace vantle::shell::gtk
