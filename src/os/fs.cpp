#include "os/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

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
  return s;
}

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the error of close, which may be the first sign of a failed write.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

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

SysResult<std::vector<std::string>> list_directory(std::string_view path) {
  auto p = c_path(path);
  if (!p)
    return failure(ENOENT);
  DIR* dir = ::opendir(p->c_str());
  if (dir == nullptr)
    return failure(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr)
      break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..")
      continue;
    names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0)
    return failure(err);
  return names;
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

SysResult<void> copy_file(std::string_view from, std::string_view to) {
  auto src_path = c_path(from);
  auto dst_path = c_path(to);
  if (!src_path || !dst_path)
    return failure(ENOENT);
  Fd src(::open(src_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!src.valid())
    return failure(errno);
  struct stat st {};
  if (::fstat(src.get(), &st) != 0)
    return failure(errno);
  if (S_ISDIR(st.st_mode))
    return failure(EISDIR);
  // An entry already at the destination goes first and the copy is created exclusively,
  // never followed: a link (or a hard link) planted under the backup name must not make
  // us write into the file it leads to.
  if (::unlink(dst_path->c_str()) != 0 && errno != ENOENT)
    return failure(errno);
  Fd dst(::open(dst_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                st.st_mode & 07777));
  if (!dst.valid())
    return failure(errno);
  if (::fchmod(dst.get(), st.st_mode & 07777) != 0)
    return failure(errno);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(src.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failure(errno);
    }
    if (n == 0)
      break;
    if (int err = write_all(dst.get(), std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return failure(err);
    }
  }
  if (int err = dst.close())
    return failure(err);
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

std::expected<void, AtomicWriteError> replace_file(std::string_view target, std::string_view temp,
                                                   std::string_view bytes) {
  using Stage = AtomicWriteError::Stage;
  const auto fail = [](Stage stage, int code) {
    return std::unexpected(AtomicWriteError{stage, system_error(code)});
  };
  auto target_c = c_path(target);
  auto temp_c = c_path(temp);
  if (!target_c || !temp_c)
    return fail(Stage::Write, ENOENT);

  // Whatever stands at the temporary name (a leftover, or a link planted there to make us
  // write elsewhere) goes first; the file is then created exclusively, never followed.
  if (::unlink(temp_c->c_str()) != 0 && errno != ENOENT)
    return fail(Stage::Write, errno);

  struct stat target_st {};
  const bool target_exists = ::stat(target_c->c_str(), &target_st) == 0;
  Fd fd(::open(temp_c->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
               target_exists ? 0600 : 0666));
  if (!fd.valid())
    return fail(Stage::Write, errno);
  const auto discard = [&](Stage stage, int code) {
    ::unlink(temp_c->c_str());
    return fail(stage, code);
  };
  if (target_exists && ::fchmod(fd.get(), target_st.st_mode & 07777) != 0) {
    return discard(Stage::Write, errno);
  }
  if (int err = write_all(fd.get(), bytes))
    return discard(Stage::Write, err);
  // The content must be on disk before the rename makes it the target: otherwise a power
  // cut can leave the target empty.
  if (int err = sync_fd(fd.get()))
    return discard(Stage::Write, err);
  if (int err = fd.close())
    return discard(Stage::Write, err);

  // rename(2) ignores the target's mode; a target its owner may not write is kept as it is.
  struct stat now {};
  if (::stat(target_c->c_str(), &now) == 0 && (now.st_mode & S_IWUSR) == 0) {
    return discard(Stage::Replace, EACCES);
  }
  if (::rename(temp_c->c_str(), target_c->c_str()) != 0)
    return discard(Stage::Replace, errno);

  // The rename itself lives in the folder; a failed sync here does not undo the replace.
  Fd dir(::open(folder_of(*temp_c).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid())
    sync_fd(dir.get());
  return {};
}

}  // namespace vantle::os
