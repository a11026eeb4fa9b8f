#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fs.hpp"
#include "support/result.hpp"

// Child processes: started directly (never through a shell), with no standard input,
// and both outputs captured.
namespace vantle::os {

struct ProcessOutput {
  // The exit status; a child ended by a signal reports 128 + the signal number.
  int exit_code = 0;
  // The child outlived its time limit and was killed, with all it had started.
  bool timed_out = false;
  std::string out;
  std::string err;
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
  // Milliseconds after which the child and every process it started are killed; 0: none.
  int time_limit_ms = 0;
};

// Starts `program` (a path) with `args` as its arguments after the program name, with
// standard input from /dev/null and the caller's environment (changed as `options` says)
// and folder, reads both outputs to their end at the same time and waits for it to end
// (or for its time limit). Fails with the system's error text when it cannot be started or
// waited for.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ChildOptions& options = {});

}  // namespace vantle::os
