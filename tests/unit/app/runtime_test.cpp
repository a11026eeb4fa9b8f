#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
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

}  // namespace
}  // namespace vantle::shell
