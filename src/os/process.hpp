#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// Child processes: started directly (never through a shell), with no standard input,
// and both outputs captured.
namespace vantle::os {

struct ProcessOutput {
  // The exit status; a child ended by a signal reports 128 + the signal number.
  int exit_code = 0;
  std::string out;
  std::string err;
};

// The executable named `name` in the absolute entries of PATH, in their order. Empty and
// relative entries are skipped, so the current folder is never searched. The error is
// the system's text (for a missing program, that of ENOENT).
Result<std::string> find_in_path(std::string_view name);

// Starts `program` (a path) with `args` as its arguments after the program name, with
// standard input from /dev/null and the caller's environment and folder, reads both
// outputs to their end at the same time and waits for it to end, without a time limit.
// Fails with the system's error text when it cannot be started or waited for.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace vantle::os
