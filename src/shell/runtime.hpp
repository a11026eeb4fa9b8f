#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle::shell {

// The shell's asynchronous run time: a fixed pool of workers for tasks and a growing pool
// for blocking work (dialogs being waited for, git). It starts on first use and lives until
// the process ends. A task must never touch the toolkit: it posts to the main thread.
class RunTime {
 public:
  // The one run time of the process, started by the first call.
  static RunTime& instance();

  // Spawns a task; nobody waits for it (its join handle is dropped at once).
  void spawn(std::function<void()> task);
  // Runs blocking work on a thread of its own pool.
  void spawn_blocking(std::function<void()> work);

  RunTime(const RunTime&) = delete;
  RunTime& operator=(const RunTime&) = delete;

 private:
  class Pool {
   public:
    Pool(std::size_t min_threads, std::size_t max_threads);
    ~Pool();
    void push(std::function<void()> job);

   private:
    void work();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
  };

  RunTime();
  Pool workers_;
  Pool blocking_;
};

}  // namespace vantle::shell
