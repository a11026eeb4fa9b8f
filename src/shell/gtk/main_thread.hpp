#pragma once

#include <functional>

namespace vantle::shell::gtk {

// Queues `job` to run on the main thread's GLib loop. Safe from any thread.
void post_to_main(std::function<void()> job);

// Records the calling thread as the main thread (called once, before the loop runs).
void mark_main_thread();
bool on_main_thread();

}  // namespace vantle::shell::gtk
