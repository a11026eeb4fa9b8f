#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "policy/navigation_policy.hpp"

namespace vantle::window {

// The init script as written in web/init-script.js, with its four placeholders; compiled in
// at build time.
extern const std::string_view INIT_SCRIPT_TEMPLATE;

// Read-only description of the desktop program for the application's pages. Written to JSON
// with its keys in this (byte) order.
struct DesktopInfo {
  std::string arch;     // the processor architecture built for ("x86_64")
  std::string os;       // the operating system built for ("linux")
  std::string version;  // the package version's text form ("0.5.0")
};

// The description of this build, with the given version text.
DesktopInfo desktop_info(std::string_view version_text);

// The origins that count as the application: the production origin, then the development
// origin when it is set and not already listed.
std::vector<std::string> app_origins(const policy::NavigationPolicy& policy);

// The init script for the main frame: the template with its placeholders replaced by the
// policy's origins and start URL and by this build's desktop description. Never fails.
std::string render_init_script(const policy::NavigationPolicy& policy,
                               std::string_view version_text);

}  // namespace vantle::window
