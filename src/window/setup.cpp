/*
 * Runs the one-time setup: it registers the skills state, builds the main window, then the tray
 * and the toggle shortcut. Each step returns a Result, and setup_app stops at the first failure,
 * so a window that fails to build leaves no tray and no shortcut. The window options carry the
 * rendered init script, the main-frame content filter and the navigation hooks. The window is
 * built hidden and is only shown and focused after the build succeeds.
 */
#include "window/setup.hpp"

#include <memory>

#include "navigation/hooks.hpp"
#include "policy/main_frame_filter.hpp"
#include "policy/url_policy.hpp"
#include "skills/state.hpp"
#include "window/init_script.hpp"
#include "window/tray.hpp"
#include "support/window_label.hpp"

namespace vantle::window {

Result<void> create_skills_state(shell::App& app) {
  auto home = app.home_dir();
  if (!home)
    return fail(home.error());
  auto config = app.app_config_dir();
  if (!config)
    return fail(config.error());
  // Both folders must resolve before anything is registered, so a failure leaves the managed state
  // untouched.
  app.state().manage(skills::make_skills_state(home->string(), config->string()));
  return {};
}

shell::WindowOptions main_window_options(shell::App& app, const policy::NavigationPolicy& policy) {
  shell::WindowOptions options;
  options.label = std::string(support::MAIN_WINDOW_LABEL);
  options.page = std::string(MAIN_PAGE);
  options.title = std::string(MAIN_TITLE);
  options.width = MAIN_INNER_WIDTH;
  options.height = MAIN_INNER_HEIGHT;
  options.min_width = MAIN_MIN_WIDTH;
  options.min_height = MAIN_MIN_HEIGHT;
  options.centered = true;
  options.visible = false;
  options.background = MAIN_BACKGROUND;
  options.drag_drop = false;
  options.zoom_hotkeys = true;
  // The script is rendered once, here. render_init_script never fails, so this line cannot stop
  // the setup.
  options.init_script = render_init_script(policy, app.package_version());
  options.content_filter = policy::main_frame_filter_rules();
  options.login_origin = std::string(policy::APP_ORIGIN);
  options.app_origin = std::string(policy::APP_ORIGIN);
  options.offline_page = std::string(OFFLINE_PAGE);
  options.hooks = navigation::make_web_view_hooks(app, policy);
  return options;
}

Result<void> build_main_window(shell::App& app, const policy::NavigationPolicy& policy) {
  auto window = app.build_window(main_window_options(app, policy));
  if (!window)
    return fail(window.error());
  if (auto shown = (*window)->show(); !shown)
    return shown;
  if (auto focused = (*window)->set_focus(); !focused)
    return focused;
  return {};  // the shell keeps the window; everyone else finds it by its label
}

Result<void> setup_app(shell::App& app, policy::NavigationPolicy policy) {
  if (auto r = create_skills_state(app); !r)
    return r;
  if (auto r = build_main_window(app, policy); !r)
    return r;
  if (auto r = build_tray(app); !r)
    return r;
  // Last, and returns nothing. A refused shortcut only leads to the one-time warning and never
  // fails the setup.
  register_toggle_shortcut(app);
  return {};
}

}  // namespace vantle::window
