/*
 * Builds the permission manifests that describe the shell's components and the application's own
 * commands. Each command gets an allow- and a deny- permission named by allow_identifier and
 * deny_identifier; each component also gets a default group listing the allow- permissions of its
 * default commands. The "core" manifest holds only a default group naming the core components'
 * default groups, and the application's manifest holds the skills command permissions with no
 * group. The opener component also gets one scoped permission listing the URL patterns its pages
 * may open.
 */
#include "access/manifests.hpp"

#include <span>

namespace vantle::access {
namespace {

using Names = std::span<const std::string_view>;

// The shell's components and the commands each one serves. Every command has an allow-
// and a deny- permission; a component's default group holds the allow- permissions of
// its first list of commands, in that order.
constexpr std::string_view APP_DEFAULTS[] = {
    "version",
    "name",
    "shell_version",
    "identifier",
    "default_window_icon",
    "bundle_type",
    "register_listener",
    "remove_listener",
};
// Commands that get permissions but stay out of the component's default group.
constexpr std::string_view APP_OTHERS[] = {
    "app_show",
    "app_hide",
    "set_app_theme",
    "set_dock_visibility",
    "fetch_data_store_identifiers",
    "remove_data_store",
    "exit",
    "restart",
};

constexpr std::string_view EVENT_COMMANDS[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view IMAGE_COMMANDS[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view MENU_COMMANDS[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

constexpr std::string_view PATH_COMMANDS[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};

constexpr std::string_view RESOURCE_COMMANDS[] = {"close"};

constexpr std::string_view TRAY_COMMANDS[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_show_menu_on_left_click",
    "rect",
};

constexpr std::string_view WEBVIEW_DEFAULTS[] = {"get_all_webviews", "webview_position",
                                                 "webview_size", "internal_toggle_devtools"};
constexpr std::string_view WEBVIEW_OTHERS[] = {
    "create_webview",
    "create_webview_window",
    "webview_close",
    "set_webview_size",
    "set_webview_position",
    "set_webview_focus",
    "set_webview_auto_resize",
    "set_webview_zoom",
    "webview_hide",
    "webview_show",
    "set_webview_background_color",
    "reparent",
    "clear_all_browsing_data",
    "print",
};

// The window's queries make its default group; the rest change the window.
constexpr std::string_view WINDOW_QUERIES[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};
constexpr std::string_view WINDOW_CHANGES[] = {
    "create",
    "center",
    "request_user_attention",
    "set_enabled",
    "set_resizable",
    "set_maximizable",
    "set_minimizable",
    "set_closable",
    "set_title",
    "maximize",
    "unmaximize",
    "minimize",
    "unminimize",
    "show",
    "hide",
    "close",
    "destroy",
    "set_decorations",
    "set_shadow",
    "set_effects",
    "set_always_on_top",
    "set_always_on_bottom",
    "set_visible_on_all_workspaces",
    "set_content_protected",
    "set_size",
    "set_min_size",
    "set_max_size",
    "set_size_constraints",
    "set_position",
    "set_fullscreen",
    "set_simple_fullscreen",
    "set_focus",
    "set_focusable",
    "set_skip_taskbar",
    "set_cursor_grab",
    "set_cursor_visible",
    "set_cursor_icon",
    "set_cursor_position",
    "set_ignore_cursor_events",
    "start_dragging",
    "start_resize_dragging",
    "set_progress_bar",
    "set_badge_count",
    "set_overlay_icon",
    "set_badge_label",
    "set_icon",
    "set_title_bar_style",
    "set_theme",
    "toggle_maximize",
    "set_background_color",
    "set_parent",
};

constexpr std::string_view DIALOG_DEFAULTS[] = {"message", "ask", "confirm"};
constexpr std::string_view DIALOG_OTHERS[] = {"open", "save"};

constexpr std::string_view SHORTCUT_COMMANDS[] = {"register", "register_all", "unregister",
                                                  "unregister_all", "is_registered"};

constexpr std::string_view NOTIFICATION_COMMANDS[] = {
    "is_permission_granted",
    "request_permission",
    "check_permissions",
    "permission_state",
    "notify",
    "show",
    "batch",
    "cancel",
    "cancel_all",
    "get_pending",
    "get_active",
    "remove_active",
    "register_action_types",
    "register_listener",
    "create_channel",
    "delete_channel",
    "list_channels",
};

constexpr std::string_view OPENER_DEFAULTS[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view OPENER_OTHERS[] = {"open_path"};
// The opener's one scoped permission, also in its default group: the addresses that its
// page script may open. No rule refers to a scope, so it reaches no command.
constexpr std::string_view OPENER_URL_PERMISSION = "allow-default-urls";
constexpr std::string_view OPENER_URL_PATTERNS[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr std::string_view WINDOW_STATE_COMMANDS[] = {"save_window_state", "restore_state",
                                                      "filename"};

// One component: its manifest key and its commands split into those in the default group and the
// rest.
struct Component {
  std::string_view key;
  Names defaults;  // commands whose allow- permission is in the default group
  Names others;
};

// Each key becomes a manifest key; "global-shortcut" has no default commands, so its default group
// exists but is empty.
const Component COMPONENTS[] = {
    {"core:app", APP_DEFAULTS, APP_OTHERS},
    {"core:event", EVENT_COMMANDS, {}},
    {"core:image", IMAGE_COMMANDS, {}},
    {"core:menu", MENU_COMMANDS, {}},
    {"core:path", PATH_COMMANDS, {}},
    {"core:resources", RESOURCE_COMMANDS, {}},
    {"core:tray", TRAY_COMMANDS, {}},
    {"core:webview", WEBVIEW_DEFAULTS, WEBVIEW_OTHERS},
    {"core:window", WINDOW_QUERIES, WINDOW_CHANGES},
    {"dialog", DIALOG_DEFAULTS, DIALOG_OTHERS},
    {"global-shortcut", {}, SHORTCUT_COMMANDS},
    {"notification", NOTIFICATION_COMMANDS, {}},
    {"opener", OPENER_DEFAULTS, OPENER_OTHERS},
    {"window-state", WINDOW_STATE_COMMANDS, {}},
};

// The core's own group gathers the core components' default groups, in this order.
constexpr std::string_view CORE_GROUP_ORDER[] = {
    "core:path",  "core:event",     "core:window", "core:webview", "core:app",
    "core:image", "core:resources", "core:menu",   "core:tray",
};

// Example: "set_app_theme" becomes "set-app-theme", so allow_identifier gives
// "allow-set-app-theme".
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_')
      c = '-';
  }
  return out;
}

// Every default group built here has the identifier "default" and an empty description.
PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

AccessPermission command_permission(std::string identifier, std::string_view command, bool allow) {
  AccessPermission p;
  p.identifier = std::move(identifier);
  (allow ? p.commands.allow : p.commands.deny).emplace_back(command);
  return p;
}

// map::emplace keeps an existing entry, so a command listed twice keeps its first permission pair.
void add_command_permissions(PermissionManifest& manifest, Names commands) {
  for (auto command : commands) {
    auto allow = allow_identifier(command);
    auto deny = deny_identifier(command);
    manifest.permissions.emplace(allow, command_permission(allow, command, true));
    manifest.permissions.emplace(deny, command_permission(deny, command, false));
  }
}

PermissionManifest component_manifest(const Component& c) {
  PermissionManifest manifest;
  std::vector<std::string> members;
  // The group's members follow the defaults array order, before any permission is added to the
  // map.
  for (auto command : c.defaults)
    members.push_back(allow_identifier(command));
  add_command_permissions(manifest, c.defaults);
  add_command_permissions(manifest, c.others);
  // Only the opener gets the extra scoped permission, and it goes last in the default group.
  if (c.key == "opener") {
    AccessPermission urls;
    urls.identifier = OPENER_URL_PERMISSION;
    urls.scope.allow.emplace();
    for (auto pattern : OPENER_URL_PATTERNS)
      urls.scope.allow->push_back(nlohmann::json{{"url", std::string(pattern)}});
    manifest.permissions.emplace(urls.identifier, std::move(urls));
    members.emplace_back(OPENER_URL_PERMISSION);
  }
  // The default group is set even when members is empty.
  manifest.default_group = default_group(std::move(members));
  return manifest;
}

}  // namespace

std::string allow_identifier(std::string_view command) {
  return "allow-" + dashed(command);
}
std::string deny_identifier(std::string_view command) {
  return "deny-" + dashed(command);
}

// The resulting map has one entry per COMPONENTS key plus "core" and APP_MANIFEST_KEY; these keys
// are all distinct, so no emplace here is skipped.
ManifestMap build_access_manifests() {
  ManifestMap manifests;

  // The application's own set: an allow- and a deny- permission for each skills command
  // and no default group. None of them admits a call by itself.
  PermissionManifest app;
  // With no default group here, none of these permissions is reached through a group.
  add_command_permissions(app, SKILLS_COMMANDS);
  manifests.emplace(APP_MANIFEST_KEY, std::move(app));

  PermissionManifest core;
  std::vector<std::string> core_members;
  // Example: "core:path" becomes the member "core:path:default".
  for (auto key : CORE_GROUP_ORDER)
    core_members.push_back(std::string(key) + ":default");
  core.default_group = default_group(std::move(core_members));
  manifests.emplace("core", std::move(core));

  for (const auto& c : COMPONENTS)
    manifests.emplace(c.key, component_manifest(c));
  return manifests;
}

}  // namespace vantle::access
