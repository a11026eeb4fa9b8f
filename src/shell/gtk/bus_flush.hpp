#pragma once

#include <gio/gio.h>

#include <chrono>

namespace vantle::shell::gtk {

// How long the program's end waits for its queued bus messages to go out.
inline constexpr std::chrono::milliseconds QUIT_FLUSH_LIMIT{2000};

// Sends the messages queued on `bus`, waiting for at most `limit`: a bus that does not take
// them in time (a stalled daemon, a full socket) is given up on. No callback of the
// program runs meanwhile; for the program's end. True when everything went out in time.
bool flush_bus(GDBusConnection* bus, std::chrono::milliseconds limit);

}  // namespace vantle::shell::gtk
