#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::test {

// The names in `folder` that end like the temporary files of a replace, sorted.
inline std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    auto name = entry.path().filename().string();
    if (name.ends_with(".vantle-tmp"))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A real folder tree under the system's temporary folder, removed at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      auto candidate = base / ("vantle-test-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(candidate)) {
        root_ = std::filesystem::canonical(candidate).string();
        break;
      }
    }
  }
  ~TempTree() {
    std::error_code ec;
    // Give back write rights that a test took away, so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  // An absolute path inside the tree; `rel` uses "/".
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  std::string mkdir(const std::string& rel) const {
    std::filesystem::create_directories(path(rel));
    return path(rel);
  }
  std::string write(const std::string& rel, const std::string& content) const {
    const auto p = std::filesystem::path(path(rel));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // A symbolic link at `rel` pointing at `target` (absolute, or relative to the link).
  std::string link(const std::string& rel, const std::string& target) const {
    const auto p = std::filesystem::path(path(rel));
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p.string();
  }
  std::string read(const std::string& rel) const { return read_file(path(rel)); }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path(rel), ec));
  }

  static std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::string root_;
};

}  // namespace vantle::test
