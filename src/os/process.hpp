#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fs.hpp"
#include "support/result.hpp"

// Child processes: started directly (never through a shell), with no standard input,
// and both outputs captured. Each child leads a process group of its own, gets descriptors
// 0, 1 and 2 (and the passed file as 3) and nothing else, and is killed with its group when
// it ends, at its bounds, and when the program ends, killed or not.
namespace vantle::os {

struct ProcessOutput {
  // The exit status; a child ended by a signal reports 128 + the signal number.
  int exit_code = 0;
  // The child outlived its deadline and was killed, with all it had started.
  bool timed_out = false;
  // The child wrote more than its output limit and was killed, with all it had started.
  bool output_exceeded = false;
  std::string out;
  std::string err;
  // The child's peak resident memory in bytes (with that of the processes it waited for),
  // as the system counts it: that includes the copy of the program it was forked as until
  // its exec, so it is never below the program's own anonymous memory at the start.
  std::uint64_t peak_memory = 0;
};

// The executable named `name` in the absolute entries of PATH, in their order. Empty and
// relative entries are skipped, so the current folder is never searched. The error is
// the system's text (for a missing program, that of ENOENT).
Result<std::string> find_in_path(std::string_view name);

// Variables given to a child in place of the caller's own of the same name: name, value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// What a child gets besides its arguments.
struct ChildOptions {
  // Variables set on top of the caller's environment.
  Environment env;
  // Variables of the caller's environment the child does not get (unless `env` sets them).
  std::vector<std::string> unset;
  // A file the child finds at MemoryFile::CHILD_PATH.
  const MemoryFile* file = nullptr;
  // The moment past which the child and every process it started are killed; none: no
  // deadline.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Bytes of data memory the child may hold (RLIMIT_DATA: not its mapped files, so a
  // repository's mapped packs do not count); 0: no limit of ours.
  std::uint64_t data_limit = 0;
  // Bytes of both outputs together past which the child and all it started are killed;
  // 0: no cap.
  std::size_t output_limit = 0;
};

// Starts `program` (a path) with `args` as its arguments after the program name, with
// standard input from /dev/null and the caller's environment (changed as `options` says)
// and folder, reads both outputs at the same time and waits for it to end (or for its
// deadline or output cap). Once the child has ended, what is left of its process group is
// killed. Fails with the system's error text when it cannot be started or waited for (for
// a missing program, that of ENOENT).
// The calling thread waits until the child and its group are gone.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ChildOptions& options = {});

}  // namespace vantle::os
