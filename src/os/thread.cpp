/*
 * Runs work on a named thread with a chosen stack size: spawn_thread fills a shared State and
 * passes it to thread_main, which names the thread, runs the work and records whether it returned;
 * join waits once and reports that record.
 */
#include "os/thread.hpp"

#include <pthread.h>

#include "os/fs.hpp"

namespace vantle::os {

struct NamedThread::State {
  pthread_t handle{};
  std::string name;
  std::function<void()> work;
  bool completed = false;
  bool joined = false;
};

namespace {

void* thread_main(void* arg) noexcept {
  auto* state = static_cast<NamedThread::State*>(arg);
  // Thread names hold at most 15 bytes plus the terminator, so a 20-byte name keeps its first 15.
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  try {
    state->work();
    // Set only after the work returns, so a throw leaves it false.
    state->completed = true;
  } catch (...) {
    // An abnormal end is reported through join().
  }
  return nullptr;
}

}  // namespace

Result<NamedThread> spawn_thread(const std::string& name, std::size_t stack_bytes,
                                 std::function<void()> work) {
  auto state = std::make_shared<NamedThread::State>();
  state->name = name;
  state->work = std::move(work);
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return fail(error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0)
    rc = pthread_create(&state->handle, &attr, thread_main, state.get());
  // The attributes are destroyed on success and failure alike.
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail(error_text(rc));
  return NamedThread(std::move(state));
}

bool NamedThread::join() {
  // A second join does not wait again; it returns the recorded result.
  if (!state_->joined) {
    pthread_join(state_->handle, nullptr);
    state_->joined = true;
  }
  return state_->completed;
}

}  // namespace vantle::os
