#pragma once

#include <string_view>

#include "policy/navigation_policy.hpp"
#include "shell/app.hpp"
#include "support/result.hpp"

// The one-time setup step and the main window.
namespace vantle::window {

inline constexpr std::string_view MAIN_PAGE = "index.html";
// The loader page opened on its offline view ("Sin conexión", "Reintentar").
inline constexpr std::string_view OFFLINE_PAGE = "index.html?sin-conexion";
inline constexpr std::string_view MAIN_TITLE = "Vantle";
inline constexpr double MAIN_INNER_WIDTH = 1280, MAIN_INNER_HEIGHT = 820;
inline constexpr double MAIN_MIN_WIDTH = 960, MAIN_MIN_HEIGHT = 640;
inline constexpr shell::Rgba MAIN_BACKGROUND{10, 10, 10, 255};

// Creates the skills state and registers it as managed state; a state already registered
// stays. Fails when the home or the configuration folder cannot be found.
Result<void> create_skills_state(shell::App& app);

// The options of the window "main": built hidden on the loader page, with the init script
// and the four hooks, each hook holding its own copy of `policy`.
shell::WindowOptions main_window_options(shell::App& app, const policy::NavigationPolicy& policy);

// Builds, shows and focuses the window "main"; the first failure is the answer.
Result<void> build_main_window(shell::App& app, const policy::NavigationPolicy& policy);

// The skills state, the main window, the tray and the shortcut, in that order; the first
// failing part ends the step with its error.
Result<void> setup_app(shell::App& app, policy::NavigationPolicy policy);

}  // namespace vantle::window
