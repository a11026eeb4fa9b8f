#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "support/result.hpp"

namespace vantle::context {
struct AppContext;
}

namespace vantle::shell {

// The shell's components and their options, added in the order start-up gives.
struct SingleInstanceComponent {
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
};
struct WindowStateComponent {
  std::uint32_t flags = 0;
  std::vector<std::string> denylist;
  std::optional<std::string> filename;  // absent: ".window-state.json"
};
struct NotificationsComponent {};
struct OpenerComponent {};
struct GlobalShortcutComponent {
  std::function<void(App&, const Shortcut&, ShortcutState)> handler;
};
struct DialogsComponent {};

using Component = std::variant<SingleInstanceComponent, WindowStateComponent,
                               NotificationsComponent, OpenerComponent, GlobalShortcutComponent,
                               DialogsComponent>;

using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using SetupStep = std::function<Result<void>(App&)>;

// What start-up hands the shell before the application is built.
struct AppBuilder {
  std::vector<Component> components;
  CommandHandler command_handler;
  std::vector<WindowEventHandler> window_event_handlers;
  SetupStep setup;

  AppBuilder& add_component(Component c) {
    components.push_back(std::move(c));
    return *this;
  }
  AppBuilder& set_command_handler(CommandHandler h) {
    command_handler = std::move(h);
    return *this;
  }
  AppBuilder& add_window_event_handler(WindowEventHandler h) {
    window_event_handlers.push_back(std::move(h));
    return *this;
  }
  AppBuilder& set_setup(SetupStep s) {
    setup = std::move(s);
    return *this;
  }
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop; never returns.
  [[noreturn]] virtual void run() = 0;
};

// Implemented by the backend (src/shell/gtk). A second launch hands over to the running
// instance and ends the process with exit code 0 inside this call.
Result<std::unique_ptr<Application>> build_application(AppBuilder builder,
                                                        std::unique_ptr<context::AppContext> context);

}  // namespace vantle::shell
