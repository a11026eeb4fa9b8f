#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/authority.hpp"
#include "context/icon_image.hpp"

namespace vantle::context {
struct AppContext;
}

namespace vantle::shell::gtk {

// What the shell reads of the application context, behind one seam: the page table, the
// access list, the window icon and the application identifier.
struct ShellContext {
  // The inflated bytes of the embedded page at exactly `path` ("/index.html"), or nothing.
  std::function<std::optional<std::string>(std::string_view path)> get_page;
  // The access list, which `owner` keeps alive; null refuses every call.
  const access::AccessAuthority* access = nullptr;
  std::optional<context::IconImage> icon;
  std::string app_identifier;
  std::string package_version;
  std::shared_ptr<const void> owner;  // keeps the context alive
};

ShellContext make_shell_context(std::unique_ptr<context::AppContext> context);

}  // namespace vantle::shell::gtk
