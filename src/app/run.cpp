/*
 * Start-up runs in a fixed order on the main thread. The policy must parse before the builder
 * takes it, and both the builder and the context must exist before build_application consumes
 * them. The context is built on a separate thread whose stack size is set here, and the main
 * thread blocks until that thread ends.
 */
#include "app/run.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "app/router.hpp"
#include "start_url.hpp"
#include "context/app_context.hpp"
#include "policy/navigation_policy.hpp"
#include "shell/builder.hpp"
#include "shell/thread.hpp"
#include "support/url.hpp"
#include "window/setup.hpp"
#include "window/tray.hpp"

namespace vantle::app {
namespace {

// Stack size of the context-building thread, 8 MiB; the message printed when that thread cannot be
// created names the same figure.
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int STARTUP_FAILURE = 101;

// Prints "message: error" and exits with 101; std::exit runs static destructors but not those of
// locals still on the stack.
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
      .add_component(shell::GlobalShortcutComponent{window::handle_toggle_shortcut})
      .add_component(shell::DialogsComponent{});
  // dispatch_command is the only command handler, so a name outside its table stays unanswered for
  // the shell.
  builder.set_command_handler(dispatch_command);
  builder.add_window_event_handler(window::handle_window_event);
  // The setup step owns the policy from here on.
  builder.set_setup([policy = std::move(policy)](shell::App& app) mutable {
    return window::setup_app(app, std::move(policy));
  });
  return builder;
}

std::unique_ptr<context::AppContext> build_context_on_its_thread() {
  const context::EmbeddedAssetTable& pages = context::builtin_page_table();
  std::unique_ptr<context::AppContext> built;
  std::string failure;
  // The lambda captures by reference, which holds only because the join below waits before these
  // locals go out of scope.
  auto thread = shell::spawn_thread("app-context", CONTEXT_STACK_BYTES, [&] {
    auto result = context::build_app_context(pages);
    if (!result) {
      failure = result.error();
      return;
    }
    built = std::make_unique<context::AppContext>(std::move(*result));
  });
  if (!thread)
    stop("unable to create thread with 8MiB stack", thread.error());
  // The main thread waits here: a context that cannot be built ends start-up, and so does
  // a thread that ended abnormally.
  if (!thread->join() || !built) {
    std::cerr << "no se pudo crear el contexto de la aplicación";
    if (!failure.empty())
      std::cerr << ": " << failure;
    std::cerr << std::endl;
    std::exit(STARTUP_FAILURE);
  }
  return built;
}

}  // namespace

void run() {
  auto parsed = support::Url::parse(build::PRODUCTION_URL);
  if (!parsed)
    stop("PRODUCTION_URL es válida", parsed.error());
  policy::NavigationPolicy policy{*parsed, std::nullopt, false};

  auto builder = configure(std::move(policy));
  auto context = build_context_on_its_thread();

  auto application = shell::build_application(std::move(builder), std::move(context));
  if (!application)
    stop("no se pudo iniciar Vantle", application.error());
  (*application)->run();
  std::abort();  // the event loop never hands control back
}

}  // namespace vantle::app
