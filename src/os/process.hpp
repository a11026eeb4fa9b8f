#pragma once

#include <string>
#include <string_view>
#include <utility>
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

// Variables given to a child in place of the caller's own of the same name: name, value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts `program` (a path) with `args` as its arguments after the program name, with
// standard input from /dev/null and the caller's environment (with `env` set on top of it)
// and folder, reads both outputs to their end at the same time and waits for it to end,
// without a time limit. Fails with the system's error text when it cannot be started or
// waited for.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const Environment& env = {});

// A folder for a child's scratch files that no other user can enter: made under the
// system's temporary folder ($TMPDIR when absolute, else /tmp) with a fresh random name and
// mode 0700, and removed with all it holds when the value goes.
class PrivateFolder {
 public:
  static Result<PrivateFolder> create();
  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace vantle::os
