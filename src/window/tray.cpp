/*
 * Connects the main window to the tray, the global toggle shortcut, close requests and second
 * launches. Every path ends in show_main_window or hide_to_tray, which look the window up by its
 * label instead of holding it. A close request is turned into saving the state and hiding the
 * window, followed by a notice shown once; a refused shortcut likewise leads to a once-only
 * warning. Whether a notice was already shown is kept as a marker file in the application data
 * folder, so it carries over between runs.
 */
#include "window/tray.hpp"

#include <filesystem>
#include <system_error>


namespace vantle::window {

namespace {

// These are file names inside the data folder. Renaming one makes its notice appear again for
// users who already saw it.
constexpr std::string_view TRAY_HINT_MARKER = "tray-hint-shown";
constexpr std::string_view SHORTCUT_WARNING_MARKER = "shortcut-warning-shown";

// Only the window with this label gets close-to-tray; any other window's close request is left
// alone.
bool is_main(const shell::Window& window) {
  return window.label() == support::MAIN_WINDOW_LABEL;
}

}  // namespace

Notice tray_hint() {
  return {std::string(TRAY_HINT_MARKER), "Vantle sigue en la bandeja",
          "Ábrela desde su icono. Para cerrarla del todo, elige «Salir» en su menú."};
}

Notice shortcut_warning() {
  return {std::string(SHORTCUT_WARNING_MARKER),
          "El atajo " + std::string(TOGGLE_SHORTCUT_TEXT) + " no está disponible",
          "Otra app lo está usando o el sistema no permite atajos globales. Vantle sigue en la "
          "bandeja."};
}

void show_main_window(shell::App& app) {
  auto window = app.get_window(support::MAIN_WINDOW_LABEL);
  // When no window has the main label, the call does nothing.
  if (!window)
    return;
  // Each step is tried whatever became of the one before.
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void hide_to_tray(shell::App& app, shell::Window& window) {
  (void)app.save_window_state(WINDOW_STATE_FLAGS);
  (void)window.hide();
}

void notify_once(shell::App& app, std::string_view marker, std::string_view title,
                 std::string_view body) {
  auto folder = app.app_data_dir();
  if (!folder)
    return;
  // The marker name is joined as a relative path, so the file sits directly inside the data
  // folder.
  const auto path = *folder / std::filesystem::path(std::string(marker));
  // Any entry of that name, a folder too, means the notice was shown before. Every other
  // outcome, not only a missing file, shows it.
  if (app.entry_exists(path))
    return;
  app.write_marker(path, "1");
  // Shown even when the marker could not be written; it then comes back next time.
  (void)app.notify(title, body);
}

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  // Every event kind other than a close request, and every window other than main, passes through
  // untouched.
  if (!is_main(window) || event.kind != shell::WindowEvent::Kind::CloseRequested)
    return;
  // Cancelling the close keeps the window, so the tray, the shortcut or a second launch can show
  // it again.
  event.prevent_close();
  hide_to_tray(app, window);
  const auto notice = tray_hint();
  notify_once(app, notice.marker, notice.title, notice.body);
}

// Ids match TRAY_MENU_ITEMS. The separator's empty id and any unknown id fall through and do
// nothing.
void handle_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "hide") {
    // Unlike closing, the tray's hide keeps the saved state as it was and shows no notice.
    if (auto window = app.get_window(support::MAIN_WINDOW_LABEL))
      (void)window->hide();
  } else if (item_id == "quit") {
    // Quitting from the menu ends the program with code 0; closing the window only hides it.
    app.exit(0);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  using E = shell::TrayIconEvent;
  // Only the release of a left click opens the window, so one click acts once, not on both press
  // and release.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left &&
      event.state == E::ButtonState::Up) {
    show_main_window(app);
  }
}

void handle_toggle_shortcut(shell::App& app, const shell::Shortcut& shortcut,
                            shell::ShortcutState state) {
  // Any state other than Released counts as a press; other shortcuts are ignored.
  if (!(shortcut == TOGGLE_SHORTCUT) || state == shell::ShortcutState::Released)
    return;
  auto window = app.get_window(support::MAIN_WINDOW_LABEL);
  if (!window)
    return;
  // The window is hidden only when it is visible, not minimised and focused. Any other state,
  // including a failed visibility or focus query, brings it forward. For example, a window that is
  // visible but behind another one is shown and focused instead of hidden.
  auto visible = window->is_visible();
  if (!visible || !*visible) {
    show_main_window(app);
    return;
  }
  // A failed minimised query counts as not minimised.
  auto minimized = window->is_minimized();
  if (minimized && *minimized) {
    show_main_window(app);
    return;
  }
  auto focused = window->is_focused();
  if (!focused || !*focused) {
    show_main_window(app);
    return;
  }
  hide_to_tray(app, *window);
}

// The second launch's arguments and working folder are ignored; it only brings the existing window
// forward.
void handle_second_instance(shell::App& app, std::vector<std::string> /*args*/,
                            std::string /*cwd*/) {
  show_main_window(app);
}

Result<void> build_tray(shell::App& app) {
  std::vector<shell::MenuEntry> menu;
  menu.reserve(TRAY_MENU_ITEMS.size());
  for (const auto& item : TRAY_MENU_ITEMS) {
    shell::MenuEntry entry;
    entry.separator = item.separator;
    entry.id = std::string(item.id);
    entry.label = std::string(item.label);
    entry.enabled = true;
    // An empty accelerator leaves the entry's accelerator unset, so the separator and the plain
    // items show none.
    if (!item.accelerator.empty())
      entry.accelerator = std::string(item.accelerator);
    menu.push_back(std::move(entry));
  }

  shell::TrayOptions options;
  options.id = std::string(TRAY_ID);
  options.tooltip = std::string(TRAY_TOOLTIP);
  options.menu = std::move(menu);
  // A left click is handled by handle_tray_icon_event instead of opening the menu.
  options.menu_on_left_click = false;
  // With no window icon, the tray is built without one.
  if (const auto* icon = app.window_icon())
    options.icon = *icon;
  options.on_menu_event = handle_tray_menu_event;
  options.on_icon_event = handle_tray_icon_event;
  return app.build_tray(std::move(options));
}

void register_toggle_shortcut(shell::App& app) {
  // The application outlives every registration.
  app.register_shortcut(TOGGLE_SHORTCUT, [&app](Result<void> registered) {
    if (registered)
      return;
    // Success does nothing. A refusal, whenever it is reported, goes through the same once-only
    // marker as the tray hint.
    const auto notice = shortcut_warning();
    notify_once(app, notice.marker, notice.title, notice.body);
  });
}

}  // namespace vantle::window
