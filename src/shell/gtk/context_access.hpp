#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context/icon_image.hpp"
#include "support/url.hpp"

namespace vantle::context {
struct AppContext;
}

namespace vantle::shell::gtk {

// What the shell reads of the application context, behind one seam: the page table, the
// access list, the window icon and the application identifier.
struct ShellContext {
  // The inflated bytes of the embedded page at exactly `path` ("/index.html"), or nothing.
  std::function<std::optional<std::string>(std::string_view path)> get_page;
  // Whether the access rules admit `command` from a page in `window`/`webview`. `remote` is
  // the calling page's URL, or null for a page the shell serves itself.
  std::function<bool(std::string_view command, std::string_view window, std::string_view webview,
                     const support::Url* remote)>
      admits;
  std::optional<context::IconImage> icon;
  std::string app_identifier;
  std::string package_version;
  std::shared_ptr<const void> owner;  // keeps the context alive
};

ShellContext make_shell_context(std::unique_ptr<context::AppContext> context);

}  // namespace vantle::shell::gtk
