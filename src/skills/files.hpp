#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "skills/resolve.hpp"
#include "support/result.hpp"

// The small file operations the commands share. They work on paths already resolved.
namespace vantle::skills {

inline constexpr std::uint64_t MAX_FILE_BYTES = 1048576;

struct TextFile {
  std::string text;               // byte for byte as stored, a byte-order mark kept
  std::uint64_t size = 0;         // from the metadata of the opened file
  std::uint64_t modified_ms = 0;  // last write, milliseconds since 1970 (0 before)
};

enum class FileKind { ClaudeMd, AgentsMd, Skill };

// "claude_md", "agents_md", "skill".
const char* file_kind_name(FileKind kind);

bool is_markdown(std::string_view path);
// Only Markdown may be saved, and both names count: a link named like Markdown to a file
// that is not, or the reverse, is refused.
bool is_writable(const ResolvedPath& path);
Result<TextFile> read_text_file(std::string_view path);
std::string content_hash(std::string_view bytes);
bool is_skill_md(const std::optional<std::string>& name);
FileKind file_kind(std::string_view path);
std::string backup_path(std::string_view path);
Result<void> write_atomic(std::string_view target, std::string_view bytes);

// A modification time as whole milliseconds since 1970-01-01 UTC, 0 for any earlier time.
std::uint64_t unix_ms(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace vantle::skills
