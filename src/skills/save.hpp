#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "skills/json.hpp"
#include "skills/ports.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

// Saving one authorised Markdown file: conflict detection by content hash, frontmatter
// validation of a SKILL.md, the user's consent, then an atomic replace (after a .bak copy
// outside a repository, followed by a git diff inside one).
namespace vantle::skills {

enum class SaveStatus { Saved, Unchanged, Conflict, Invalid };

const char* save_status_text(SaveStatus status);

struct SaveResult {
  SaveStatus status = SaveStatus::Saved;
  std::string real_path;  // display text, never absent
  std::optional<std::string> hash;
  std::optional<std::string> error;
  std::optional<std::string> disk_content;
  std::optional<std::string> disk_hash;
  std::optional<std::string> repo;
  std::optional<std::string> rel_path;
  std::optional<std::string> diff;
  std::optional<std::string> backup;
};

// Every member, in order, with null for an absent value.
Json write_save_result(const SaveResult& result);

// The blocking work of a save; holds `write_lock` from its first step to its last.
Result<SaveResult> save_file_task(SkillsState& state, DialogPort& dialogs, std::string_view path,
                                  std::string_view content, std::string_view expected_hash);

// The command body: runs the task on the blocking pool and waits for it.
Result<Json> skills_save(SkillsState& state, DialogPort& dialogs, BlockingPool& pool,
                         std::string path, std::string content, std::string expected_hash);

}  // namespace vantle::skills
