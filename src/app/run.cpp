#include "app/run.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/router.hpp"
#include "build_config.hpp"
#include "context/app_context.hpp"
#include "policy/navigation_policy.hpp"
#include "shell/builder.hpp"
#include "shell/thread.hpp"
#include "support/url.hpp"
#include "window/setup.hpp"
#include "window/tray.hpp"

namespace vantle::app {
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int STARTUP_FAILURE = 101;

[[noreturn]] void stop(std::string_view message, std::string_view error) {
  std::cerr << message << ": " << error << std::endl;
  std::exit(STARTUP_FAILURE);
}

shell::AppBuilder configure(policy::NavigationPolicy policy) {
  shell::AppBuilder builder;
  builder.add_component(shell::SingleInstanceComponent{window::handle_second_instance})
      .add_component(shell::WindowStateComponent{window::WINDOW_STATE_FLAGS, {}, std::nullopt})
      .add_component(shell::NotificationsComponent{})
      .add_component(shell::OpenerComponent{})
      .add_component(shell::GlobalShortcutComponent{
          [shortcut = window::TOGGLE_SHORTCUT](shell::App& app, const shell::Shortcut& pressed,
                                               shell::ShortcutState state) {
            (void)shortcut;
            window::handle_toggle_shortcut(app, pressed, state);
          }})
      .add_component(shell::DialogsComponent{});
  builder.set_command_handler(dispatch_command);
  builder.add_window_event_handler(window::handle_window_event);
  // The setup step owns the policy from here on.
  builder.set_setup([policy = std::move(policy)](shell::App& app) mutable {
    return window::setup_app(app, std::move(policy));
  });
  return builder;
}

std::unique_ptr<context::AppContext> build_context_on_its_thread() {
  auto pages = context::embedded_pages();
  std::unique_ptr<context::AppContext> built;
  auto thread = shell::spawn_thread("app-context", CONTEXT_STACK_BYTES, [&] {
    built = std::make_unique<context::AppContext>(context::build_app_context(pages));
  });
  if (!thread)
    stop("unable to create thread with 8MiB stack", thread.error());
  if (!thread->join() || !built) {
    std::cerr << "no se pudo crear el contexto de la aplicación" << std::endl;
    std::exit(STARTUP_FAILURE);
  }
  return built;
}

}  // namespace

void run_with_start_url(std::string_view start_url) {
  auto parsed = support::Url::parse(start_url);
  if (!parsed)
    stop("PRODUCTION_URL es válida", parsed.error());
  policy::NavigationPolicy policy{*parsed, std::nullopt, false};

  auto builder = configure(std::move(policy));
  auto context = build_context_on_its_thread();

  auto application = shell::build_application(std::move(builder), std::move(context));
  if (!application)
    stop("no se pudo iniciar Vantle", application.error());
  (*application)->run();
}

void run() {
  run_with_start_url(build::PRODUCTION_URL);
}

}  // namespace vantle::app
