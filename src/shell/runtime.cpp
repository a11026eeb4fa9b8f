#include "shell/runtime.hpp"

#include <algorithm>
#include <iterator>

namespace vantle::shell {
namespace {

void join_all(std::list<std::thread>& threads) {
  for (auto& t : threads)
    t.join();
}

}  // namespace

RunTime& RunTime::instance() {
  // Never destroyed: tasks may still run while the process exits.
  static RunTime* runtime = new RunTime();
  return *runtime;
}

RunTime::RunTime()
    : workers_(std::max<std::size_t>(2, std::thread::hardware_concurrency()),
               std::max<std::size_t>(2, std::thread::hardware_concurrency()),
               std::chrono::seconds(5)),
      blocking_(0, 512, std::chrono::seconds(5)) {}

void RunTime::spawn(std::function<void()> task) { workers_.push(std::move(task)); }

void RunTime::spawn_blocking(std::function<void()> work) { blocking_.push(std::move(work)); }

RunTime::Pool::Pool(std::size_t min_threads, std::size_t max_threads,
                    std::chrono::milliseconds idle_timeout)
    : min_threads_(min_threads), max_threads_(max_threads), idle_timeout_(idle_timeout) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads; ++i) start_thread();
}

RunTime::Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // Once stopping, no thread moves itself between the lists.
  join_all(threads_);
  join_all(finished_);
}

std::size_t RunTime::Pool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

// Under the lock. The new thread finds its own entry through `self`, assigned before it can
// take the lock.
void RunTime::Pool::start_thread() {
  threads_.emplace_back();
  const auto self = std::prev(threads_.end());
  try {
    *self = std::thread([this, self] { work(self); });
  } catch (...) {
    threads_.erase(self);
    throw;
  }
}

void RunTime::Pool::push(std::function<void()> job) {
  Threads ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(finished_);
    jobs_.push_back(std::move(job));
    // A blocking job may wait for a long time, so a queued job never waits behind it
    // while the pool may still grow.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      try {
        start_thread();
      } catch (...) {
        // Without a new thread a running one takes the job later; with none it never runs.
        if (threads_.empty()) {
          jobs_.pop_back();
          finished_.splice(finished_.end(), ended);
          throw;
        }
      }
    }
  }
  ready_.notify_one();
  join_all(ended);
}

void RunTime::Pool::work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  const auto has_work = [this] { return stopping_ || !jobs_.empty(); };
  for (;;) {
    ++idle_;
    bool woken = true;
    // The floor's threads wait for as long as it takes.
    if (threads_.size() > min_threads_)
      woken = ready_.wait_for(lock, idle_timeout_, has_work);
    else
      ready_.wait(lock, has_work);
    --idle_;
    if (!woken) {
      if (threads_.size() <= min_threads_)
        continue;
      // Idle too long above the floor: this thread ends. The one that ended before it is
      // joined here, and this one by whoever comes next.
      Threads ended;
      ended.swap(finished_);
      finished_.splice(finished_.end(), threads_, self);
      lock.unlock();
      join_all(ended);
      return;
    }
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
