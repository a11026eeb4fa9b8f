#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "support/result.hpp"
#include "support/window_label.hpp"

// The tray icon and menu, the system-wide toggle shortcut, close-to-tray and the two
// one-time notices. Every handler here runs on the main thread.
namespace vantle::window {

// Window-state bits: size 1, position 2, maximized 4, visibility 8, decorations 16,
// full-screen 32. Visibility is left out on purpose: whether the window is shown is never
// restored.
inline constexpr std::uint32_t WINDOW_STATE_FLAGS = 1 | 2 | 4 | 16 | 32;
static_assert(WINDOW_STATE_FLAGS == 55);

// Ctrl+Alt+F. The id is the global shortcut component's identifier of this combination.
inline const shell::Shortcut TOGGLE_SHORTCUT{shell::Shortcut::Control | shell::Shortcut::Alt,
                                             "KeyF", 0x0146u};
inline constexpr std::string_view TOGGLE_SHORTCUT_TEXT = "Ctrl+Alt+F";

struct TrayMenuItem {
  bool separator = false;
  std::string_view id;
  std::string_view label;
  std::string_view accelerator;  // empty: none shown
};

inline constexpr std::array<TrayMenuItem, 4> TRAY_MENU_ITEMS{{
    {false, "open", "Abrir Vantle", "CmdOrCtrl+Alt+F"},
    {false, "hide", "Ocultar", ""},
    {true, "", "", ""},
    {false, "quit", "Salir", ""},
}};

inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Vantle";

struct Notice {
  std::string marker;  // file name in the application data folder
  std::string title;
  std::string body;
};

Notice tray_hint();
Notice shortcut_warning();

void show_main_window(shell::App& app);
// Saves the window state first, then hides; both failures are ignored.
void hide_to_tray(shell::App& app, shell::Window& window);
// Shows the notice unless its marker can be read; see tray.cpp for the exact rules.
void notify_once(shell::App& app, std::string_view marker, std::string_view title,
                 std::string_view body);

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
void handle_tray_menu_event(shell::App& app, const std::string& item_id);
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void handle_toggle_shortcut(shell::App& app, const shell::Shortcut& shortcut,
                            shell::ShortcutState state);
void handle_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// Builds the menu and the tray icon; the first failure is the setup step's error.
Result<void> build_tray(shell::App& app);
// Never fails: a refused registration only shows the one-time warning, also when the
// refusal comes later (the desktop asked the user first).
void register_toggle_shortcut(shell::App& app);

}  // namespace vantle::window
