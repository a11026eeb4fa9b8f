/*
 * Shared helpers for the fuzz targets. FUZZ_CHECK reports a failed condition with its source place
 * and then aborts. Scratch owns a fresh temporary folder and writes fixture files, folders and
 * links inside it. as_text views the fuzzer's bytes as text without copying them. The targets keep
 * one Scratch in a function-local static, so the folder is made on the first input and removed by
 * its destructor only on a normal process exit, never after an abort.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// What every fuzz target shares: a failed check aborts so that libFuzzer keeps the input,
// and a scratch folder lives for the whole run.
namespace vantle::fuzz {

// The message goes to stderr before the abort, so the failing condition and its file and line show
// up in the fuzzer's log.
[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

// The do/while(0) wrapper makes the macro one statement, so it behaves under an unbraced if or
// else; #cond turns the condition's text into the message.
#define FUZZ_CHECK(cond)                                       \
  do {                                                         \
    if (!(cond))                                               \
      ::vantle::fuzz::check_failed(#cond, __FILE__, __LINE__); \
  } while (0)

// A folder under the system's temporary folder, created once per process.
class Scratch {
 public:
  Scratch() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable buffer,
    // which the string's data() provides.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      check_failed("mkdtemp", __FILE__, __LINE__);
    // canonical resolves any links in the temporary path, so root_ is a real location and realpath
    // results can be compared against paths built from it.
    root_ = std::filesystem::canonical(pattern).string();
  }
  ~Scratch() {
    // Removal errors are swallowed through ec, so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Creates any missing parent folders, truncates earlier content and returns the full path; write
  // failures are not reported.
  std::string write(const std::string& rel, std::string_view content) const {
    const std::filesystem::path p = path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return p.string();
  }
  std::string mkdir(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
    return path(rel);
  }
  // A failed link, such as one whose name already exists, is ignored through ec.
  void link(const std::string& rel, const std::string& target) const {
    std::error_code ec;
    std::filesystem::create_symlink(target, path(rel), ec);
  }

 private:
  std::string root_;
};

// The view aliases the fuzzer's buffer and is valid only during the current call.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vantle::fuzz
