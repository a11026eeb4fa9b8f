#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/fs.hpp"
#include "skills/json.hpp"
#include "support/result.hpp"

namespace vantle::skills {

enum class GrantAction : std::uint8_t { Save = 0, Commit = 1 };

// One remembered permission: an action on the canonical path of a file.
struct GrantKey {
  GrantAction action = GrantAction::Save;
  std::string real_path;
};

// Keys are equal when their actions are and their paths are by `paths_equal`.
struct GrantKeyLess {
  bool operator()(const GrantKey& a, const GrantKey& b) const;
};

using GrantSet = std::set<GrantKey, GrantKeyLess>;

// The one value of the skills workspace for the life of the process.
struct SkillsState {
  SkillsState(std::string home, std::string roots)
      : home_dir(std::move(home)), roots_file(std::move(roots)) {}

  const std::string home_dir;    // base of the two built-in roots
  const std::string roots_file;  // the configuration folder joined with "skills-roots.json"

  // Taken only for one lookup or one insert, always after `write_lock`, never while a
  // dialog is open.
  std::mutex grants_mutex;
  GrantSet grants;

  // Makes every write of a skill file, every commit and every rewrite of the roots file
  // exclusive; guards no data.
  std::mutex write_lock;
};

inline constexpr const char* ROOTS_FILE_NAME = "skills-roots.json";

// The state for explicit folders: the roots file is `config_dir` joined with the file name.
std::shared_ptr<SkillsState> make_skills_state(const std::string& home_dir,
                                               const std::string& config_dir);

struct SkillRoot {
  std::string path;
  std::vector<std::string> extra_files;
  bool is_repo = false;
  bool builtin = false;
};

// The two built-in roots (".claude" first), then one root per roots-file entry in order.
std::vector<SkillRoot> build_roots(const SkillsState& state);

// The folders of a root in which skill folders live.
std::vector<std::string> skill_dirs(const SkillRoot& root);

// The single files a root authorises.
std::vector<std::string> allowed_files(const SkillRoot& root);

// The folders listed in the roots file; any problem gives the empty list as a whole.
std::vector<std::string> read_roots_file(const std::string& path);

// Writes the roots file in its fixed text form. A roots file that is a link stays one: the
// file it leads to is replaced. The temporary file's name is this process's own.
Result<void> write_roots_file(const std::string& path, const std::vector<std::string>& repos);

// Taken around every read-compare-write of the roots file, after `write_lock`: an advisory
// lock on the file beside it (its name + ".lock"), which every process on the same
// configuration folder takes as well. Creates the folder when it is missing.
Result<os::FileLock> lock_roots_file(const std::string& path);

// The exact text `write_roots_file` writes, or the message for an entry that is not UTF-8.
Result<std::string> roots_file_text(const std::vector<std::string>& repos);

enum class RootKind { Repo, Global };

struct RootInfo {
  std::string path;  // display text
  RootKind kind = RootKind::Global;
  bool builtin = false;
  bool exists = false;  // a directory when the RootInfo was built, links followed
};

RootInfo root_info(const SkillRoot& root);
Json write_root_info(const RootInfo& info);

}  // namespace vantle::skills
