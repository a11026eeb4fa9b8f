#pragma once

#include "os/thread.hpp"

namespace vantle::shell {

// Start-up builds the context on a thread of its own choosing; the shell offers the
// system's threads as they are.
using os::NamedThread;
using os::spawn_thread;

}  // namespace vantle::shell
