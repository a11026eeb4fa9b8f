#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"

namespace vantle::shell {
namespace {

// Counts answers per call and lets a test wait for them.
class Tally {
 public:
  explicit Tally(std::size_t calls) : counts_(calls, 0) {}
  std::shared_ptr<Responder> responder(std::size_t id) {
    return std::make_shared<Responder>([this, id](bool, std::string) {
      std::lock_guard lock(mutex_);
      ++answered_;
      ++counts_[id];
      changed_.notify_all();
    });
  }
  void done() {
    std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
  }
  bool wait_answered(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return answered_ >= n; });
  }
  // False when fewer than `n` jobs ran to their end after a long time.
  bool wait_done(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ >= n; });
  }
  std::vector<int> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> counts_;
  std::size_t answered_ = 0;
  std::size_t done_ = 0;
};

TEST(RunTime, ThrowingJobsEndNeitherTheProcessNorTheirWorkers) {
  // More throwing jobs than there are task workers: a worker lost to each would leave none.
  const std::size_t n = std::max(2u, std::thread::hardware_concurrency()) + 2;
  // Shared with the jobs, which may still be unwinding when the test ends.
  auto tally = std::make_shared<Tally>(2 * n);
  auto& runtime = RunTime::instance();
  for (std::size_t i = 0; i < n; ++i) {
    // Each answers its call, then throws: the answer stands and no other follows.
    runtime.spawn([responder = tally->responder(i)] {
      responder->resolve(Json(1));
      throw std::runtime_error("task");
    });
    runtime.spawn_blocking([responder = tally->responder(n + i)] {
      responder->reject("blocking");
      throw 5;
    });
  }
  ASSERT_TRUE(tally->wait_answered(2 * n));
  // Both pools still run what comes after.
  for (std::size_t i = 0; i < n; ++i) {
    runtime.spawn([tally] { tally->done(); });
    runtime.spawn_blocking([tally] { tally->done(); });
  }
  ASSERT_TRUE(tally->wait_done(2 * n)) << "a pool stopped running jobs";
  for (const int count : tally->counts())
    EXPECT_EQ(count, 1);
}

// A latch the jobs of a burst wait on until the test opens it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
    ++passed_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // False when fewer than `n` jobs were waiting, or had passed, after a long time.
  bool wait_waiting(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ >= n; });
  }
  bool wait_passed(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return passed_ >= n; });
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t waiting_ = 0;
  std::size_t passed_ = 0;
  bool open_ = false;
};

// True once the pool has `n` threads, false when it still has not after a long time.
bool settles_at(RunTime::Pool& pool, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.thread_count() != n) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(RunTimePool, ABurstGrowsThePoolToItsBoundQueuesPastItAndShrinksBackToTheFloor) {
  constexpr std::size_t BOUND = 8;
  constexpr std::size_t BURST = 3 * BOUND;
  for (const std::size_t floor : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE("floor " + std::to_string(floor));
    RunTime::Pool pool(floor, BOUND, std::chrono::milliseconds(50));
    EXPECT_EQ(pool.thread_count(), floor);
    // Twice: the threads that ended leave the pool able to grow again.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("burst " + std::to_string(round));
      auto gate = std::make_shared<Gate>();
      for (std::size_t i = 0; i < BURST; ++i)
        pool.push([gate] { gate->pass(); });
      // Every thread waits at the gate and the rest of the burst is queued, not refused.
      ASSERT_TRUE(gate->wait_waiting(BOUND));
      EXPECT_EQ(pool.thread_count(), BOUND);
      EXPECT_EQ(gate->waiting(), BOUND);
      gate->open();
      ASSERT_TRUE(gate->wait_passed(BURST)) << "queued jobs did not run";
      EXPECT_TRUE(settles_at(pool, floor)) << "still " << pool.thread_count() << " threads";
    }
  }
}

TEST(RunTimePool, JobsThatArriveAsIdleThreadsEndStillRun) {
  // Pushes land before, during and after idle threads give up: none is lost to a thread
  // that ends, and the pool still ends at its floor.
  RunTime::Pool pool(1, 4, std::chrono::milliseconds(1));
  auto tally = std::make_shared<Tally>(0);
  for (std::size_t i = 0; i < 300; ++i) {
    pool.push([tally] { tally->done(); });
    if (i % 3 == 0)
      pool.push([tally] { tally->done(); });
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(i % 7) * 300));
  }
  ASSERT_TRUE(tally->wait_done(400)) << "a job was lost";
  EXPECT_TRUE(settles_at(pool, 1)) << "still " << pool.thread_count() << " threads";
}

}  // namespace
}  // namespace vantle::shell
