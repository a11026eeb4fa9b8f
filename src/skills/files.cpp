#include "skills/files.hpp"

#include <cerrno>

#include "os/fs.hpp"
#include "skills/paths.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "skills/write_outcome.hpp"

namespace vantle::skills {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Full Unicode lower-casing, as far as it can decide a match with an ASCII word: the only
// non-ASCII character whose lower-case form is ASCII is KELVIN SIGN (U+212A), which lowers
// to "k"; every other one keeps a non-ASCII code point and so can never match.
std::string lower_for_ascii_match(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += ascii_lower(text[i]);
    }
  }
  return out;
}

// Full Unicode upper-casing for a match with "CLAUDE.MD" or "AGENTS.MD": of the characters
// whose upper-case form is ASCII only LATIN SMALL LETTER LONG S (U+017F, to "S") can take
// part; the ligatures that upper-case to ASCII (ff, fi, fl, ffi, ffl, st) hold letters that
// neither name has in that order.
std::string upper_for_ascii_match(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\xC5\xBF") {
      out += 'S';
      i += 1;
    } else {
      out += ascii_upper(text[i]);
    }
  }
  return out;
}

}  // namespace

const char* file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::ClaudeMd:
      return "claude_md";
    case FileKind::AgentsMd:
      return "agents_md";
    case FileKind::Skill:
      return "skill";
  }
  return "skill";
}

bool is_markdown(std::string_view path) {
  const auto name = file_name(path);
  if (!name)
    return false;
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0)
    return false;
  const std::string ext = lower_for_ascii_match(support::lossy_utf8(name->substr(dot + 1)));
  return ext == "md" || ext == "markdown";
}

bool is_writable(const ResolvedPath& path) {
  return is_markdown(path.requested) && is_markdown(path.real);
}

Result<TextFile> read_text_file(std::string_view path) {
  const std::string shown = display_path(path);
  auto read = os::read_file_bounded(path, MAX_FILE_BYTES);
  if (!read)
    return fail("No se pudo leer " + shown + ": " + read.error().text);
  switch (read->outcome) {
    case os::BoundedRead::Outcome::NotRegular:
      return fail("No es un archivo: " + shown);
    case os::BoundedRead::Outcome::TooLarge:
      return fail("El archivo pasa de 1 MB: " + shown);
    case os::BoundedRead::Outcome::Ok:
      break;
  }
  if (!support::is_valid_utf8(read->bytes))
    return fail("El archivo no es texto UTF-8");
  return TextFile{std::move(read->bytes), read->status.size,
                  unix_ms(read->status.mtime_sec, read->status.mtime_nsec)};
}

std::string content_hash(std::string_view bytes) {
  return support::sha256_hex(bytes);
}

bool is_skill_md(const std::optional<std::string>& name) {
  if (!name || name->size() != 8)
    return false;
  static constexpr std::string_view SKILL = "SKILL.md";
  for (std::size_t i = 0; i < SKILL.size(); ++i) {
    if (ascii_lower((*name)[i]) != ascii_lower(SKILL[i]))
      return false;
  }
  return true;
}

FileKind file_kind(std::string_view path) {
  const auto name = file_name(path);
  if (!name)
    return FileKind::Skill;
  const std::string upper = upper_for_ascii_match(support::lossy_utf8(*name));
  if (upper == "CLAUDE.MD")
    return FileKind::ClaudeMd;
  if (upper == "AGENTS.MD")
    return FileKind::AgentsMd;
  return FileKind::Skill;
}

std::string backup_path(std::string_view path) {
  const auto name = file_name(path);
  if (!name)
    return join_path(path, ".bak");
  const auto folder = parent_path(path);
  return join_path(folder ? *folder : std::string(), *name + ".bak");
}

Result<void> write_atomic(std::string_view target, std::string_view bytes) {
  // A path without a file name ("/", a trailing "..") names a folder, never a file to replace.
  if (!file_name(target))
    return fail("No se pudo escribir: " + os::error_text(EISDIR));
  return write_outcome(os::replace_file(target, bytes));
}

Result<void> write_outcome(const std::expected<void, os::AtomicWriteError>& written) {
  if (written)
    return {};
  const auto& error = written.error();
  if (error.stage == os::AtomicWriteError::Stage::Write) {
    return fail("No se pudo escribir: " + error.error.text);
  }
  return fail("No se pudo reemplazar el archivo: " + error.error.text);
}

std::uint64_t unix_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0)
    return 0;
  return static_cast<std::uint64_t>(seconds) * 1000u +
         static_cast<std::uint64_t>(nanoseconds) / 1000000u;
}

}  // namespace vantle::skills
