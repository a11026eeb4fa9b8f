#include "shell/runtime.hpp"

#include <algorithm>

namespace vantle::shell {

RunTime& RunTime::instance() {
  // Never destroyed: tasks may still run while the process exits.
  static RunTime* runtime = new RunTime();
  return *runtime;
}

RunTime::RunTime()
    : workers_(std::max<std::size_t>(2, std::thread::hardware_concurrency()),
               std::max<std::size_t>(2, std::thread::hardware_concurrency())),
      blocking_(0, 512) {}

void RunTime::spawn(std::function<void()> task) { workers_.push(std::move(task)); }

void RunTime::spawn_blocking(std::function<void()> work) { blocking_.push(std::move(work)); }

RunTime::Pool::Pool(std::size_t min_threads, std::size_t max_threads) : max_threads_(max_threads) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads; ++i) threads_.emplace_back([this] { work(); });
}

RunTime::Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void RunTime::Pool::push(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A blocking job may wait for a long time, so a queued job never waits behind it
    // while the pool may still grow.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (...) {
        // Without a new thread a running one takes the job later; with none it never runs.
        if (threads_.empty()) {
          jobs_.pop_back();
          throw;
        }
      }
    }
  }
  ready_.notify_one();
}

void RunTime::Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    // A job that throws ends neither the process nor its worker. What it captured is
    // released outside the lock (a call it held is answered as it goes).
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace vantle::shell
