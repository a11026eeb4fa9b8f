#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <thread>

namespace vantle::shell::gtk {
namespace {

std::thread::id main_thread_id;

gboolean run_job(gpointer data) noexcept {
  auto* job = static_cast<std::function<void()>*>(data);
  try {
    (*job)();
  } catch (...) {
    // Nothing may unwind into GLib; a failed job is dropped like any other run-time failure.
  }
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) noexcept {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main(std::function<void()> job) {
  // Always deferred, also on the main thread, so that a job never runs inside the caller's
  // own signal handler.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), free_job);
}

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}

}  // namespace vantle::shell::gtk
