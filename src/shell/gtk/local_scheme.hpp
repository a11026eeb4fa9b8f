#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/local_pages.hpp"
#include "support/result.hpp"

namespace vantle::shell::gtk {

class GtkApp;

inline constexpr std::string_view LOCAL_SCHEME_URL_PREFIX = "vantle://vantle.localhost/";

// The page-table path that a request of the local scheme names: "/" + the path, on the
// local host only. Nothing for any other host.
std::optional<std::string> local_page_path(std::string_view host, std::string_view path);

// Registers the local scheme on the application's web context (once), as a secure scheme so
// that the loader page may reach the production origin.
Result<void> register_local_scheme(GtkApp& app);

}  // namespace vantle::shell::gtk
