#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

// A temporary folder per test, and an environment in which a real git commits the same
// way on any machine (no system or user configuration, a fixed identity), also as root.
namespace vantle::testing_support {

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantle-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    std::abort();
  return std::filesystem::canonical(pattern);
}

class TempDir {
 public:
  TempDir() : path_(make_temp_dir()) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void use_test_git_environment() {
  static const TempDir home;
  ::setenv("HOME", home.str().c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_AUTHOR_NAME", "Vantle Test", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "test@vantle.invalid", 1);
  ::setenv("GIT_COMMITTER_NAME", "Vantle Test", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "test@vantle.invalid", 1);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Replaces PATH for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH"))
      old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

// An executable shell script, for stand-ins and hooks.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry under `root` (links not followed) with its kind, its inode and, for a file,
// its bytes: two equal snapshots mean nothing there was made, replaced, written or removed
// meanwhile. Times are left out: git itself refreshes the time of a shared index it reads.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0)
      continue;
    auto& noted = out[it->path().lexically_relative(root).string()];
    noted = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      noted += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

}  // namespace vantle::testing_support
