/*
 * Wraps the context in one shared owner: the page lookup captures it, and the access pointer stays
 * valid because `owner` is stored in the result as well.
 */
#include "shell/gtk/context_access.hpp"

#include "context/app_context.hpp"

namespace vantle::shell::gtk {

ShellContext make_shell_context(std::unique_ptr<context::AppContext> context) {
  std::shared_ptr<const context::AppContext> owner(std::move(context));
  ShellContext shell;
  shell.get_page = [owner](std::string_view path) -> std::optional<std::string> {
    // Each lookup builds a provider over the assets and copies the page bytes into a string.
    auto bytes = context::PageProvider(owner->assets).get_page(path);
    if (!bytes)
      return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  };
  shell.access = &owner->access;
  shell.icon = owner->window_icon;
  shell.app_identifier = owner->config.app_identifier;
  shell.package_version = owner->package.version.text();
  shell.owner = owner;
  return shell;
}

}  // namespace vantle::shell::gtk
