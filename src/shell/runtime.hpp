#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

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

  // Between `min_threads` and `max_threads` threads: it grows while every thread is busy and
  // queues past its bound; a thread above the floor that stays idle for `idle_timeout` ends.
  class Pool {
   public:
    Pool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void push(std::function<void()> job);
    // The threads that may still take a job.
    std::size_t thread_count();

   private:
    using Threads = std::list<std::thread>;
    void start_thread();
    void work(Threads::iterator self);
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    Threads threads_;
    // Threads that have ended or are ending, each joined by whoever comes next: the next
    // thread to end, the next push or the destructor.
    Threads finished_;
    std::size_t idle_ = 0;
    std::size_t min_threads_;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_timeout_;
    bool stopping_ = false;
  };

 private:
  RunTime();
  Pool workers_;
  Pool blocking_;
};

}  // namespace vantle::shell
