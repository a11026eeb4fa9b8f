#include "os/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "os/fd.hpp"

namespace vantle::os {
namespace {

SystemError system_error(int code) {
  return SystemError{code, error_text(code)};
}

std::unexpected<SystemError> failure(int code) {
  return std::unexpected(system_error(code));
}

// The path as a C string. A NUL inside the text would silently cut it to another path,
// so such a text names no file at all.
std::optional<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(path);
}

FileStatus to_status(const struct stat& st) {
  FileStatus s;
  if (S_ISREG(st.st_mode)) {
    s.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    s.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    s.type = FileType::Symlink;
  }
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  s.mode = static_cast<unsigned>(st.st_mode & 07777);
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// fsync, where a file system that cannot sync at all (EINVAL, ENOTSUP) is not a failure.
int sync_fd(int fd) {
  if (::fsync(fd) == 0)
    return 0;
  const int err = errno;
  return err == EINVAL || err == ENOTSUP ? 0 : err;
}

std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return ".";
  if (slash == 0)
    return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

std::string error_text(int code) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that need not be `buffer`.
  return std::string(::strerror_r(code, buffer, sizeof buffer));
}

SysResult<FileStatus> status(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0)
    return failure(errno);
  return to_status(st);
}

SysResult<FileStatus> link_status(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  struct stat st {};
  if (::lstat(p->c_str(), &st) != 0)
    return failure(errno);
  return to_status(st);
}

bool is_directory(std::string_view path) {
  auto st = status(path);
  return st && st->type == FileType::Directory;
}

SysResult<std::string> real_path(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  char* resolved = ::realpath(p->c_str(), nullptr);
  if (resolved == nullptr)
    return failure(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

SysResult<std::vector<DirEntry>> list_directory_entries(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  DIR* dir = ::opendir(p->c_str());
  if (dir == nullptr)
    return failure(errno);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr)
      break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..")
      continue;
    DirEntry out{std::string(name), FileType::Other};
    switch (entry->d_type) {
      case DT_REG:
        out.type = FileType::Regular;
        break;
      case DT_DIR:
        out.type = FileType::Directory;
        break;
      case DT_LNK:
        out.type = FileType::Symlink;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the type to a separate look at the entry itself.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          continue;
        out.type = to_status(st).type;
        break;
      }
      default:
        break;
    }
    entries.push_back(std::move(out));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0)
    return failure(err);
  return entries;
}

SysResult<BoundedRead> read_file_bounded(std::string_view path, std::uint64_t max_bytes) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  // The metadata is judged first, so a file that is no regular file or is too large is
  // refused as such even when it could not be opened.
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0)
    return failure(errno);
  BoundedRead out{BoundedRead::Outcome::Ok, to_status(st), {}};
  if (!S_ISREG(st.st_mode)) {
    out.outcome = BoundedRead::Outcome::NotRegular;
    return out;
  }
  if (out.status.size > max_bytes) {
    out.outcome = BoundedRead::Outcome::TooLarge;
    return out;
  }
  // The path may have been swapped since: O_NONBLOCK keeps a FIFO or a device put there from
  // holding the open, and nothing is read of a file other than the one judged.
  Fd fd(::open(p->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid())
    return failure(errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0)
    return failure(errno);
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return failure(EAGAIN);
  // Read at most one byte more than allowed: a file that grew since stat is caught
  // without ever holding more than the bound in memory.
  const std::uint64_t limit = max_bytes + 1;
  out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.status.size + 1, limit)));
  std::size_t total = 0;
  for (;;) {
    if (total == out.bytes.size()) {
      if (total >= limit)
        break;
      out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(total * 2 + 4096, limit)));
    }
    const ssize_t n = ::read(fd.get(), out.bytes.data() + total, out.bytes.size() - total);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failure(errno);
    }
    if (n == 0)
      break;
    total += static_cast<std::size_t>(n);
  }
  out.bytes.resize(total);
  if (total > max_bytes) {
    out.bytes.clear();
    out.outcome = BoundedRead::Outcome::TooLarge;
  }
  return out;
}

SysResult<void> create_directories(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  if (is_directory(*p))
    return {};
  // Every prefix ending before a "/" and the whole path, shortest first.
  std::vector<std::string> prefixes;
  for (std::size_t i = 1; i < p->size(); ++i) {
    if ((*p)[i] == '/' && (*p)[i - 1] != '/')
      prefixes.push_back(p->substr(0, i));
  }
  prefixes.push_back(*p);
  for (const auto& prefix : prefixes) {
    if (::mkdir(prefix.c_str(), 0777) == 0)
      continue;
    const int err = errno;
    if (err == EEXIST && is_directory(prefix))
      continue;
    return failure(err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

SysResult<void> remove_file(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  if (::unlink(p->c_str()) != 0 && errno != ENOENT)
    return failure(errno);
  return {};
}

namespace {

// One name inside a folder: not empty, no "/", no NUL, neither "." nor "..".
bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A folder opened for reading, or only as a place (O_PATH) when reading it is not allowed.
int open_dir_at(int at, const char* name, int flags) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  if (fd >= 0 || errno != EACCES)
    return fd;
  return ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0)
    ::close(fd_);
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SysResult<Folder> open_folder_nofollow(std::string_view path) {
  auto p = c_path(path);
  if (!p || !p->starts_with('/'))
    return failure(ENOENT);
  std::vector<std::string> names;
  std::size_t pos = 1;
  while (pos <= p->size()) {
    auto end = p->find('/', pos);
    if (end == std::string::npos)
      end = p->size();
    std::string name = p->substr(pos, end - pos);
    if (name == "..")
      return failure(EINVAL);
    if (!name.empty() && name != ".")
      names.push_back(std::move(name));
    pos = end + 1;
  }
  // The folders on the way are only walked through (O_PATH needs no read right); the last
  // one is opened for reading where it may be, so that it can be synced.
  Folder current(names.empty() ? open_dir_at(AT_FDCWD, "/", 0)
                               : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.fd() < 0)
    return failure(errno);
  for (std::size_t i = 0; i < names.size(); ++i) {
    Folder next(i + 1 == names.size() ? open_dir_at(current.fd(), names[i].c_str(), O_NOFOLLOW)
                                      : ::openat(current.fd(), names[i].c_str(),
                                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd() < 0)
      return failure(errno);
    current = std::move(next);
  }
  return current;
}

SysResult<Folder> open_folder(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  Folder folder(open_dir_at(AT_FDCWD, p->c_str(), 0));
  if (folder.fd() < 0)
    return failure(errno);
  return folder;
}

SysResult<FileStatus> link_status_at(const Folder& folder, std::string_view name) {
  if (!is_entry_name(name))
    return failure(ENOENT);
  struct stat st {};
  if (::fstatat(folder.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failure(errno);
  return to_status(st);
}

SysResult<void> random_bytes(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failure(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

bool is_read_only(const FileStatus& status) {
  return (status.mode & S_IWUSR) == 0;
}

namespace {

// A fresh name for a temporary file: "." + 12 random letters or digits + ".vantle-tmp".
SysResult<std::string> random_temp_name() {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12];
  if (auto filled = random_bytes(random); !filled)
    return std::unexpected(filled.error());
  std::string name = ".";
  for (unsigned char byte : random)
    name += ALPHABET[byte % ALPHABET.size()];
  return name + ".vantle-tmp";
}

bool is_temp_name(std::string_view name) {
  constexpr std::string_view SUFFIX = ".vantle-tmp";
  if (name.size() != 1 + 12 + SUFFIX.size() || name.front() != '.' || !name.ends_with(SUFFIX))
    return false;
  for (const char c : name.substr(1, 12)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A writer holds a lock on its temporary file from its creation until the rename, so one
// whose lock can be taken belongs to a writer that was killed midway: it is removed. The
// name must still lead to the locked file, or it was renamed meanwhile and is left alone.
void remove_abandoned_temporaries(int dir) {
  Fd opened(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid())
    return;
  DIR* listing = ::fdopendir(opened.get());
  if (!listing)
    return;
  // The listing owns the descriptor from here on.
  [[maybe_unused]] const int owned = opened.release();
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temp_name(entry->d_name) || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
      continue;
    // Nothing but a regular file is ever opened: opening a device can do things of its own.
    struct stat listed {};
    if (::fstatat(dir, entry->d_name, &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(listed.st_mode))
      continue;
    Fd held(
        ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat locked {
    }, named{};
    if (!held.valid() || ::fstat(held.get(), &locked) != 0 || !S_ISREG(locked.st_mode) ||
        ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    if (::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, locked))
      ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

std::expected<void, AtomicWriteError> replace_file_at(const Folder& folder, std::string_view name,
                                                      std::string_view bytes,
                                                      const ReplaceOptions& options) {
  using Stage = AtomicWriteError::Stage;
  const auto fail = [](Stage stage, int code) {
    return std::unexpected(AtomicWriteError{stage, system_error(code)});
  };
  if (!is_entry_name(name))
    return fail(Stage::Write, ENOENT);
  const int dir = folder.fd();
  const std::string target_c(name);

  struct stat target_st {};
  const bool target_exists = ::fstatat(dir, target_c.c_str(), &target_st, 0) == 0;
  std::optional<unsigned> mode = options.mode;
  if (!mode && target_exists)
    mode = static_cast<unsigned>(target_st.st_mode & 07777);

  remove_abandoned_temporaries(dir);

  // A name of our own, created exclusively: an entry already there (another writer's
  // temporary file, a link planted to make us write elsewhere) is never touched. The lock
  // taken on it marks it as a live writer's until the rename. It is taken without waiting:
  // whoever could open the name (another writer's sweep, another user of a shared folder)
  // could otherwise hold this write for ever; such a file is left to its holder, and the
  // next write's sweep removes it once it is free.
  // A file that replaces another is created for its owner alone and gets its mode just
  // before the rename; a new one is created with the mode the umask or the folder's
  // default ACL gives it, which only its creation applies.
  std::string temp_c;
  Fd fd;
  Fd lock;
  constexpr int TRIES = 100;
  for (int tries = 1;; ++tries) {
    if (tries > TRIES)
      return fail(Stage::Write, EAGAIN);
    auto temp = random_temp_name();
    if (!temp)
      return fail(Stage::Write, temp.error().code);
    temp_c = std::move(*temp);
    const int opened = ::openat(dir, temp_c.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                mode ? 0600 : 0666);
    if (opened < 0) {
      if (errno != EEXIST)
        return fail(Stage::Write, errno);
      continue;
    }
    fd = Fd(opened);
    if (options.after_create)
      options.after_create(temp_c);
    int locked;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int err = errno;
      fd.reset();
      if (err == EWOULDBLOCK)
        continue;
      ::unlinkat(dir, temp_c.c_str(), 0);
      return fail(Stage::Write, err);
    }
    struct stat own {
    }, named{};
    if (::fstat(fd.get(), &own) == 0 &&
        ::fstatat(dir, temp_c.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(own, named)) {
      // The lock lives on this duplicate until the rename, after the write's own close.
      lock = Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
      if (lock.valid())
        break;
      const int err = errno;
      ::unlinkat(dir, temp_c.c_str(), 0);
      return fail(Stage::Write, err);
    }
  }
  const auto discard = [&](Stage stage, int code) {
    ::unlinkat(dir, temp_c.c_str(), 0);
    return fail(stage, code);
  };
  if (int err = write_all(fd.get(), bytes))
    return discard(Stage::Write, err);
  // The lock is held: whoever opens the file from here on gains nothing by it.
  if (mode && ::fchmod(fd.get(), *mode) != 0)
    return discard(Stage::Write, errno);
  // The content must be on disk before the rename makes it the target: otherwise a power
  // cut can leave the target empty.
  if (int err = sync_fd(fd.get()))
    return discard(Stage::Write, err);
  if (int err = fd.close())
    return discard(Stage::Write, err);

  if (options.before_rename)
    options.before_rename();

  // rename(2) ignores the target's mode; a target its owner may not write is kept as it is.
  struct stat now {};
  if (options.keep_read_only && ::fstatat(dir, target_c.c_str(), &now, 0) == 0 &&
      is_read_only(to_status(now))) {
    return discard(Stage::Replace, EACCES);
  }
  if (::renameat(dir, temp_c.c_str(), dir, target_c.c_str()) != 0)
    return discard(Stage::Replace, errno);

  // The rename itself lives in the folder; a failed sync here does not undo the replace.
  sync_fd(dir);
  return {};
}

std::expected<void, AtomicWriteError> replace_file(std::string_view target,
                                                   std::string_view bytes) {
  using Stage = AtomicWriteError::Stage;
  auto target_c = c_path(target);
  if (!target_c)
    return std::unexpected(AtomicWriteError{Stage::Write, system_error(ENOENT)});
  auto folder = open_folder(folder_of(*target_c));
  if (!folder)
    return std::unexpected(AtomicWriteError{Stage::Write, folder.error()});
  return replace_file_at(*folder, base_name(*target_c), bytes);
}

SysResult<std::string> link_destination(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  std::string current = *p;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT)
        return current;
      return failure(errno);
    }
    if (!S_ISLNK(st.st_mode))
      return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0)
      return failure(errno);
    if (static_cast<std::size_t>(n) >= target.size())
      return failure(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) {
      current = std::move(target);
    } else {
      current = folder_of(current) + "/" + target;
    }
  }
  return failure(ELOOP);
}

SysResult<MemoryFile> MemoryFile::copy_of(std::string_view path, std::uint64_t max_bytes) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  // Judged before it is opened, as `read_file_bounded` does: opening a FIFO or a device
  // is already an act on it (it releases a writer waiting on the FIFO). O_NONBLOCK keeps
  // one swapped in since from holding the open, and only the file judged is read.
  struct stat st {};
  if (::stat(p->c_str(), &st) != 0)
    return failure(errno);
  if (!S_ISREG(st.st_mode))
    return failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return failure(EFBIG);
  Fd source(::open(p->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!source.valid())
    return failure(errno);
  struct stat opened {};
  if (::fstat(source.get(), &opened) != 0)
    return failure(errno);
  if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return failure(EAGAIN);
  st = opened;
  MemoryFile copy(::memfd_create("vantle", MFD_CLOEXEC));
  if (copy.fd_ < 0)
    return failure(errno);
  std::uint64_t copied = 0;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(source.get(), buf, sizeof buf);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failure(errno);
    }
    // Counted as read: the file may grow while it is copied.
    copied += static_cast<std::uint64_t>(n);
    if (copied > max_bytes)
      return failure(EFBIG);
    if (int err = write_all(copy.fd_, std::string_view(buf, static_cast<std::size_t>(n))))
      return failure(err);
  }
  // The source's times go with it: git reads an index entry no older than the index file
  // as possibly changed, and a copy dated now would make it trust stale stat data.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(copy.fd_, times) != 0)
    return failure(errno);
  if (::lseek(copy.fd_, 0, SEEK_SET) != 0)
    return failure(errno);
  return copy;
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

FileLock::~FileLock() {
  if (fd_ >= 0)
    ::close(fd_);
}

SysResult<FileLock> lock_file(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  const int fd = ::open(p->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0)
    return failure(errno);
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR)
      return failure(errno);
  }
  return lock;
}

}  // namespace vantle::os
