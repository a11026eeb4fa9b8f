/*
 * Prints the init script the main window gets, built from the production start URL with no
 * development origin and with localhost not allowed, and stamped with the package version of the
 * built context. It returns 1 when either the URL or the context fails.
 */
#include <iostream>

#include "start_url.hpp"
#include "context/app_context.hpp"
#include "context/page_table.hpp"
#include "policy/navigation_policy.hpp"
#include "probe/probe.hpp"
#include "support/url.hpp"
#include "window/init_script.hpp"

namespace vantle::probe {

// Prints the init script exactly as the main window gets it with the production policy.
int init_script_main(int, char**) {
  auto start = support::Url::parse(vantle::build::PRODUCTION_URL);
  if (!start) {
    std::cerr << "vantle-probe: PRODUCTION_URL does not parse: " << start.error() << '\n';
    return 1;
  }
  policy::NavigationPolicy policy{
      .start_url = *start, .dev_origin = std::nullopt, .allow_localhost = false};
  auto context = context::build_app_context(context::builtin_page_table());
  if (!context) {
    std::cerr << "vantle-probe: " << context.error() << '\n';
    return 1;
  }
  // Ends with a flush and no added newline, so the output is the script byte for byte.
  std::cout << window::render_init_script(policy, context->package.version.text()) << std::flush;
  return 0;
}

}  // namespace vantle::probe
