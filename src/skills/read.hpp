#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/json.hpp"
#include "skills/state.hpp"
#include "support/result.hpp"

namespace vantle::skills {

// One authorised file as the page gets it; paths are display texts.
struct ReadResult {
  std::string path;
  std::string real_path;
  std::string content;
  std::string hash;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::string kind;
  std::string scope;  // "repo" or "global"
  std::string root;
  bool is_link = false;
  std::optional<std::string> link_target;
  std::optional<std::string> repo;
  bool writable = false;
  bool original = false;
  std::vector<std::string> linked_from;
};

Json write_read_result(const ReadResult& result);

// Reads one authorised file: resolution, then the bounded read of its real path.
Result<ReadResult> read_skill_file(const SkillsState& state, std::string_view path);

// The command: the ReadResult as JSON, or the message.
Result<Json> skills_read(const SkillsState& state, std::string_view path);

}  // namespace vantle::skills
