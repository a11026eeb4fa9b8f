// The child runner's bounds, on real processes: what a child can start, hold, write and
// allocate, and what is left of it when its run or the whole program ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/fs.hpp"
#include "os/process.hpp"
#include "temp_tree.hpp"

namespace vantle::os {
namespace {

using test::TempTree;
using Clock = std::chrono::steady_clock;

// Gone: no such process, or only its zombie, waiting for a parent that is not us.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0)
    return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

// Waits until every process of `pids` is gone, at most `bound`; answers those still there.
std::vector<pid_t> left_after(const std::vector<pid_t>& pids, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  for (;;) {
    std::vector<pid_t> left;
    for (pid_t p : pids) {
      if (!gone(p))
        left.push_back(p);
    }
    if (left.empty() || Clock::now() >= until)
      return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<pid_t> pids_in(const std::string& text) {
  std::istringstream in(text);
  std::vector<pid_t> out;
  for (pid_t p; in >> p;)
    out.push_back(p);
  return out;
}

// What the system shows of each process, for a failure's message.
std::string described(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t p : pids) {
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    std::getline(stat, line);
    out += line + "\n";
  }
  return out;
}

void kill_all(const std::vector<pid_t>& pids) {
  for (pid_t p : pids)
    ::kill(p, SIGKILL);
}

TEST(RunProcess, WhatCannotBeStartedAnswersTheSystemsText) {
  TempTree tree;
  tree.write("plain.txt", "not a program");
  const struct {
    std::string program;
    int code;
  } cases[] = {
      {tree.path("missing"), ENOENT},
      {tree.path("plain.txt"), EACCES},
      {tree.root(), EACCES},
  };
  for (const auto& c : cases) {
    auto run = run_process(c.program, {});
    ASSERT_FALSE(run) << c.program;
    EXPECT_EQ(run.error(), error_text(c.code)) << c.program;
  }
}

// The child gets 0, 1, 2 and the passed file, even while the program holds descriptors
// that are not close-on-exec.
TEST(RunProcess, TheChildSeesOnlyItsOwnDescriptors) {
  TempTree tree;
  tree.write("index", "index bytes");
  auto copy = MemoryFile::copy_of(tree.path("index"), 1024);
  ASSERT_TRUE(copy);
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  const int high = ::dup2(inherited, 100);
  ASSERT_EQ(high, 100);
  const std::string list =
      "i=0; while [ $i -lt 128 ]; do [ -e /proc/$$/fd/$i ] && printf '%s ' $i; i=$((i+1)); done";
  const struct {
    const MemoryFile* file;
    std::string seen;
  } cases[] = {
      {nullptr, "0 1 2 "},
      {&*copy, "0 1 2 3 "},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.file = c.file;
    auto run = run_process("/bin/sh", {"-c", list}, options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, c.seen);
  }
  ChildOptions with_file;
  with_file.file = &*copy;
  auto read = run_process("/bin/sh", {"-c", "cat /dev/fd/3"}, with_file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->out, "index bytes");
  ::close(inherited);
  ::close(high);
}

// Output past the cap kills the child with all it started, and the program holds no more
// than the cap and one read of it.
TEST(RunProcess, OutputPastTheCapKillsTheChild) {
  constexpr std::size_t CAP = 4u << 20;
  const struct {
    std::string script;
    bool exceeded;
    std::size_t out, err;
  } cases[] = {
      {"exec yes", true, 0, 0},
      {"exec yes >&2", true, 0, 0},
      {"yes & exec yes >&2", true, 0, 0},
      {"head -c 1000 /dev/zero; head -c 10 /dev/zero >&2", false, 1000, 10},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.output_limit = CAP;
    // Only a backstop: the cap is reached long before it.
    options.deadline = Clock::now() + std::chrono::seconds(60);
    auto run = run_process("/bin/sh", {"-c", c.script}, options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->output_exceeded, c.exceeded) << c.script;
    EXPECT_FALSE(run->timed_out) << c.script;
    if (c.exceeded) {
      EXPECT_GT(run->exit_code, 128) << c.script;  // ended by a signal
      EXPECT_GT(run->out.size() + run->err.size(), CAP) << c.script;
      EXPECT_LE(run->out.size() + run->err.size(), CAP + 64 * 1024) << c.script;
    } else {
      EXPECT_EQ(run->exit_code, 0);
      EXPECT_EQ(run->out.size(), c.out);
      EXPECT_EQ(run->err.size(), c.err);
    }
  }
}

// A child stopped at a bound is asked to end before it is killed, so it can clean up after
// itself (git removes its lock files); one that will not end is killed all the same.
TEST(RunProcess, ABoundAsksTheChildToEndBeforeItIsKilled) {
  TempTree tree;
  const std::string marker = tree.path("cleaned");
  const struct {
    const char* label;
    std::string script;
    bool cleans;
  } cases[] = {
      {"ends when asked", "trap 'echo done > \"" + marker + "\"; exit 3' TERM; sleep 30 & wait",
       true},
      {"will not end", "trap '' TERM; sleep 30", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(marker);
    ChildOptions options;
    options.deadline = Clock::now() + std::chrono::milliseconds(300);
    const auto started = Clock::now();
    auto run = run_process("/bin/sh", {"-c", c.script}, options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(std::filesystem::exists(marker), c.cleans);
    EXPECT_EQ(run->exit_code, c.cleans ? 3 : 128 + SIGKILL);
    // Well before the child's own 30 s.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  }
}

// The resident memory of this process, in bytes.
std::uint64_t own_resident_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:"))
      return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A child that allocates past its data limit fails, and its memory never got past it; one
// within the limit runs as it would without. The system counts the child's peak from the
// copy of this process it starts as, so that copy's size is a floor of the figure.
TEST(RunProcess, DataLimitStopsAChildThatAllocatesPastIt) {
  constexpr std::uint64_t LIMIT = 32u << 20;
  // The shell doubles a string: 2^n bytes, three times that held at the copy.
  const auto doubling = [](int n) {
    return "x=x; i=0; while [ $i -lt " + std::to_string(n) +
           " ]; do x=$x$x; i=$((i+1)); done; echo ${#x}";
  };
  const struct {
    int doublings;
    bool fits;
  } cases[] = {
      {20, true},
      {27, false},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.data_limit = LIMIT;
    auto run = run_process("/bin/sh", {"-c", doubling(c.doublings)}, options);
    ASSERT_TRUE(run) << run.error();
    if (c.fits) {
      EXPECT_EQ(run->exit_code, 0);
      EXPECT_EQ(run->out, std::to_string(1u << c.doublings) + "\n");
    } else {
      EXPECT_NE(run->exit_code, 0);
      EXPECT_EQ(run->out, "");
    }
    EXPECT_GT(run->peak_memory, 0u);
    EXPECT_LT(run->peak_memory, std::max(LIMIT, own_resident_memory()) + (8u << 20))
        << c.doublings;
  }
}

// Once the child has ended, what it left running in its group is killed, even when it no
// longer holds the child's outputs.
TEST(RunProcess, WhatTheChildLeftRunningEndsWithIt) {
  auto run = run_process("/bin/sh", {"-c", "(exec >/dev/null 2>&1; sleep 30) & echo $!"});
  ASSERT_TRUE(run) << run.error();
  const auto left = left_after(pids_in(run->out), std::chrono::seconds(5));
  EXPECT_EQ(left, std::vector<pid_t>{});
  kill_all(left);
}

// A program killed with SIGKILL while its child, and what the child started, wait on a
// FIFO leaves none of them: killed alone, or with its whole process group.
TEST(RunProcess, NothingOutlivesAKilledProgram) {
  for (const bool whole_group : {false, true}) {
    TempTree tree;
    const std::string fifo = tree.path("fifo");
    const std::string pids = tree.path("pids");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      if (::setpgid(0, 0) != 0)
        ::_exit(1);
      auto run = run_process("/bin/sh", {"-c",
                                         "cat \"$0\" & echo $$ $! > \"$1.tmp\"; mv \"$1.tmp\" "
                                         "\"$1\"; exec cat \"$0\"",
                                         fifo, pids});
      ::_exit(run ? 0 : 1);
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!std::ifstream(pids) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(pids);
    std::stringstream text;
    text << in.rdbuf();
    const auto started = pids_in(text.str());
    ASSERT_EQ(started.size(), 2u) << text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(left_after(started, std::chrono::milliseconds(0)), started) << described(started);

    ASSERT_EQ(::kill(whole_group ? -program : program, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    const auto left = left_after(started, std::chrono::seconds(1));
    EXPECT_EQ(left, std::vector<pid_t>{})
        << (whole_group ? "its group killed\n" : "it killed\n") << described(left);
    kill_all(left);
  }
}

}  // namespace
}  // namespace vantle::os
