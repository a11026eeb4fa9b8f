#include "shell/gtk/bus_flush.hpp"

#include <memory>

namespace vantle::shell::gtk {

bool flush_bus(GDBusConnection* bus, std::chrono::milliseconds limit) {
  if (!bus)
    return true;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // GDBus's flush cannot be cut short: past the limit its answer is left to come to
  // nobody, and what it needs lives until then.
  auto done = std::make_shared<bool>(false);
  g_dbus_connection_flush(
      bus, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(p));
        g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
        **flag = true;
      },
      new std::shared_ptr<bool>(done));
  bool late = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context);
  while (!*done && !late)
    g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return *done;
}

}  // namespace vantle::shell::gtk
