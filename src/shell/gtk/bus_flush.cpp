#include "shell/gtk/bus_flush.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vantle::shell::gtk {

bool flush_bus(GDBusConnection* bus, std::chrono::milliseconds limit) {
  if (!bus)
    return true;
  // GDBus's flush cannot be cut short, so it runs on a thread of its own, which holds
  // what it needs; past the limit it is left to end by itself (or with the process).
  struct Flush {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
  };
  auto flush = std::make_shared<Flush>();
  g_object_ref(bus);
  try {
    std::thread([flush, bus] {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      std::lock_guard lock(flush->mutex);
      flush->done = true;
      flush->done_changed.notify_all();
    }).detach();
  } catch (...) {
    g_object_unref(bus);
    return false;  // no thread: nothing waits at all
  }
  std::unique_lock lock(flush->mutex);
  return flush->done_changed.wait_for(lock, limit, [&] { return flush->done; });
}

}  // namespace vantle::shell::gtk
