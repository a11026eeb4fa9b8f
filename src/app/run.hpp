#pragma once

namespace vantle::app {

// Start-up: builds the policy from PRODUCTION_URL, configures the shell, builds the context
// on its own thread, builds the application and runs its event loop. Never returns; every
// failure on the way ends the process with exit code 101 and its message on standard error.
[[noreturn]] void run();

}  // namespace vantle::app
