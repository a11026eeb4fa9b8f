#include "shell/gtk/context_access.hpp"

#include "context/app_context.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace vantle::shell::gtk {

ShellContext make_shell_context(std::unique_ptr<context::AppContext> context) {
  std::shared_ptr<const context::AppContext> owner(std::move(context));
  ShellContext shell;
  shell.get_page = [owner](std::string_view path) -> std::optional<std::string> {
    auto bytes = context::PageProvider(owner->assets).get_page(path);
    if (!bytes)
      return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  };
  shell.admits = [owner](std::string_view command, std::string_view window,
                         std::string_view webview, const support::Url* remote) {
    const access::CallerPage caller =
        remote ? access::CallerPage{*remote} : access::CallerPage{access::LocalPage{}};
    return owner->access.resolve_call(command, window, webview, caller).has_value();
  };
  shell.icon = owner->window_icon;
  shell.app_identifier = owner->config.app_identifier;
  shell.package_version = owner->package.version.text();
  shell.owner = owner;
  return shell;
}

}  // namespace vantle::shell::gtk

namespace vantle::shell {

Result<std::unique_ptr<Application>> build_application(
    AppBuilder builder, std::unique_ptr<context::AppContext> context) {
  auto app = std::make_unique<gtk::GtkApp>(std::move(builder),
                                           gtk::make_shell_context(std::move(context)));
  if (auto r = app->init(); !r)
    return fail(r.error());
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace vantle::shell
