#pragma once

#include <string_view>

namespace vantle::app {

// Start-up: builds the policy, configures the shell, builds the context on its own thread,
// builds the application and runs its event loop. Never returns; every failure on the way
// ends the process with exit code 101 and its message on standard error.
[[noreturn]] void run();

// The same, from a given start URL (run() passes PRODUCTION_URL).
[[noreturn]] void run_with_start_url(std::string_view start_url);

}  // namespace vantle::app
