#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "skills/git.hpp"

// Git runs that wait or grow without end, and what they leave behind.
namespace vantle::testing_support {

// Other limits for every git run of the process, for one scope.
class ScopedGitLimits {
 public:
  explicit ScopedGitLimits(const skills::GitLimits& limits) : old_(skills::git_limits()) {
    skills::set_git_limits(limits);
  }
  ~ScopedGitLimits() { skills::set_git_limits(old_); }
  ScopedGitLimits(const ScopedGitLimits&) = delete;
  ScopedGitLimits& operator=(const ScopedGitLimits&) = delete;

 private:
  skills::GitLimits old_;
};

// A FIFO at `path`, in place of whatever stood there: a reader waits on it until a writer
// comes.
inline void plant_fifo(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::remove(path, ec);
  if (::mkfifo(path.c_str(), 0600) != 0)
    std::abort();
}

// Once `after` has passed, opens the FIFOs for writing again and again until it goes, so
// that a reader the bounds failed to stop sees an end and the test reports the fault
// instead of waiting for ever.
class FifoWatchdog {
 public:
  FifoWatchdog(std::vector<std::filesystem::path> fifos, std::chrono::seconds after)
      : fifos_(std::move(fifos)), thread_([this, after] {
          const auto due = std::chrono::steady_clock::now() + after;
          while (!done_) {
            if (std::chrono::steady_clock::now() >= due) {
              for (const auto& f : fifos_) {
                const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                  ::close(fd);
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~FifoWatchdog() {
    done_ = true;
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

 private:
  std::vector<std::filesystem::path> fifos_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The command lines of the live processes (other than this one) that name `text`.
inline std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    std::string line;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      line.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (line.find(text) != std::string::npos) {
      for (auto& c : line)
        c = c == '\0' ? ' ' : c;
      found.push_back(pid + ": " + line);
    }
  }
  return found;
}

}  // namespace vantle::testing_support
