#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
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
  // Which file it is: equal pairs name one file, whatever paths led to it.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Metadata with links followed, and of the entry itself.
SysResult<FileStatus> status(std::string_view path);
SysResult<FileStatus> link_status(std::string_view path);

// True when `path`, links followed, is a directory; every error gives false.
bool is_directory(std::string_view path);

// realpath(3): every symbolic link resolved.
SysResult<std::string> real_path(std::string_view path);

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

// An open folder, reached without following a link at any component of its path: once it
// is open, no rename or link planted along that path can move what is written through it.
class Folder {
 public:
  Folder() = default;
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder();
  Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens the absolute folder `path` component by component from "/", refusing a link at
// any of them (ELOOP or ENOTDIR). Meant for canonical paths, which hold no link.
SysResult<Folder> open_folder_nofollow(std::string_view path);

// Opens `path` as plain path lookup does, links followed.
SysResult<Folder> open_folder(std::string_view path);

// Metadata of the entry `name` in `folder`, not followed.
SysResult<FileStatus> link_status_at(const Folder& folder, std::string_view name);

// Replaces `target` with `bytes` through a temporary file in the same folder, so that a
// crash or power cut leaves either the old or the new content:
// - the temporary file is this write's own: a fresh random name (".", 12 letters or digits,
//   ".vantle-tmp": 24 bytes whatever the target's name), created exclusively and never
//   through a link, and locked (flock) until the rename. The lock never waits: a file whose
//   lock another process took first is left to it and a fresh name made (EAGAIN after 100
//   names). A file that replaces another is only its owner's (0600) until just before the
//   rename;
// - the file gets the permission bits of the file it replaces;
// - it reaches stable storage before the rename, and the folder after it.
// A target without the owner's write bit is not replaced (EACCES). On any failure the
// temporary file is removed and the target keeps its content. A writer killed midway leaves
// its temporary file, unlocked: the next write in the folder removes every such file of
// that form, never one whose writer still holds its lock, and nothing else.
struct AtomicWriteError {
  enum class Stage { Write, Replace };
  Stage stage = Stage::Write;
  SystemError error;
};
std::expected<void, AtomicWriteError> replace_file(std::string_view target, std::string_view bytes);

// Fills `out` from the kernel's random source.
SysResult<void> random_bytes(std::span<unsigned char> out);

// Whether a replace keeps the file of this status as it is: its owner may not write it.
bool is_read_only(const FileStatus& status);

// How `replace_file_at` treats the file it replaces.
struct ReplaceOptions {
  // The permission bits of the new file; by default those of the file it replaces.
  std::optional<unsigned> mode;
  // Whether a file without the owner's write bit is kept as it is (EACCES).
  bool keep_read_only = true;
  // Called once the temporary file is complete, just before the rename: tests order two
  // writers of one file with it.
  std::function<void()> before_rename;
  // Called with the name of each temporary file as soon as it is created, before its lock
  // is taken: tests let another process take that lock first.
  std::function<void(const std::string& temporary)> after_create;
};

// `replace_file` for the entry `name` of an open folder: the temporary file, the rename
// and the folder's sync all go through that folder.
std::expected<void, AtomicWriteError> replace_file_at(const Folder& folder, std::string_view name,
                                                      std::string_view bytes,
                                                      const ReplaceOptions& options = {});

// Where a chain of links starting at `path` ends (the path itself when it is no link),
// also when the last target does not exist yet; ELOOP after 40 links.
SysResult<std::string> link_destination(std::string_view path);

// A file that lives in memory only: nothing of it is left on any disk, and it goes with the
// last process that holds it, also one that is killed.
class MemoryFile {
 public:
  // A copy of the regular file `path` (links followed) of at most `max_bytes` (EFBIG for a
  // larger one), dated as the source is; anything else (a folder, a FIFO, a device) is
  // refused without being opened, and a file swapped in between that check and the open
  // is refused (EAGAIN).
  static SysResult<MemoryFile> copy_of(std::string_view path, std::uint64_t max_bytes);
  ~MemoryFile();
  MemoryFile(MemoryFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  MemoryFile& operator=(MemoryFile&&) = delete;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  // Where a child given this file (`ChildOptions::file`) finds it.
  static constexpr std::string_view CHILD_PATH = "/dev/fd/3";

 private:
  explicit MemoryFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// An exclusive advisory lock (flock) on the file `path`, created when missing; held until
// the value goes. Other processes taking the same lock wait for it.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock();
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};
SysResult<FileLock> lock_file(std::string_view path);

// Removes a file; a missing file is not an error.
SysResult<void> remove_file(std::string_view path);

}  // namespace vantle::os
