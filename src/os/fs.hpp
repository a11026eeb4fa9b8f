#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The few file-system calls the skills workspace needs, behind small functions. Paths are
// byte strings; a path holding a NUL byte names no file (it is never cut at the NUL).
namespace vantle::os {

struct SystemError {
  int code = 0;      // errno value
  std::string text;  // the system's own description of it
};

template <class T>
using SysResult = std::expected<T, SystemError>;

// The system's text for an errno value.
std::string error_text(int code);

enum class FileType { Regular, Directory, Symlink, Other };

struct FileStatus {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  unsigned mode = 0;  // permission bits (07777)
};

// Metadata with links followed, and of the entry itself.
SysResult<FileStatus> status(std::string_view path);
SysResult<FileStatus> link_status(std::string_view path);

// True when `path`, links followed, is a directory; every error gives false.
bool is_directory(std::string_view path);

// realpath(3): every symbolic link resolved.
SysResult<std::string> real_path(std::string_view path);

// The names in a folder in the order the system lists them, "." and ".." left out.
SysResult<std::vector<std::string>> list_directory(std::string_view path);

// One entry of a folder listing with its type as the listing gives it, links not followed.
struct DirEntry {
  std::string name;
  FileType type = FileType::Other;
};

// The entries of a folder in the order the system lists them, "." and ".." left out. An
// entry whose type cannot be read is left out.
SysResult<std::vector<DirEntry>> list_directory_entries(std::string_view path);

// A file judged by its metadata and then read through one open descriptor: a file swapped
// in after the check is never read.
struct BoundedRead {
  enum class Outcome { Ok, NotRegular, TooLarge };
  Outcome outcome = Outcome::Ok;
  FileStatus status;
  std::string bytes;  // only for Ok
};

// Takes the metadata of `path` (links followed): no regular file is NotRegular, more than
// `max_bytes` is TooLarge, whether or not the file could be opened. Then opens it without
// blocking on a FIFO or device, refuses it (EAGAIN) when it is no longer the same file, and
// reads at most `max_bytes` + 1 bytes; more than `max_bytes` read is TooLarge too.
SysResult<BoundedRead> read_file_bounded(std::string_view path, std::uint64_t max_bytes);

// Creates `path` and every missing ancestor.
SysResult<void> create_directories(std::string_view path);

// Copies the bytes and the permission bits of `from` to `to`, replacing an existing `to`.
SysResult<void> copy_file(std::string_view from, std::string_view to);

// Replaces `target` with `bytes` through the temporary file `temp` in the same folder, so
// that a crash or power cut leaves either the old or the new content:
// - whatever entry stands at `temp` is removed first and the file is created exclusively,
//   so a planted link there is never written through;
// - the file gets the permission bits of the file it replaces;
// - it reaches stable storage before the rename, and the folder after it.
// A target without the owner's write bit is not replaced (EACCES). On any failure the
// temporary file is removed and the target keeps its content.
struct AtomicWriteError {
  enum class Stage { Write, Replace };
  Stage stage = Stage::Write;
  SystemError error;
};
std::expected<void, AtomicWriteError> replace_file(std::string_view target, std::string_view temp,
                                                   std::string_view bytes);

// Removes a file; a missing file is not an error.
SysResult<void> remove_file(std::string_view path);

}  // namespace vantle::os
