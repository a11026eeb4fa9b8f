#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "os/fd.hpp"
#include "os/fs.hpp"

extern char** environ;

namespace vantle::os {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Result<void> open_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec, so that a child started meanwhile by another thread inherits neither end.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return fail(error_text(errno));
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return {};
}

enum class Drained { Ended, Deadline, OutputLimit };

// Reads both pipes until each reaches its end, so a child that fills one of them while
// the other is being read never stalls; stops early at `deadline` (if any) or once more
// than `limit` bytes (if any) came.
Result<Drained> drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err,
                      std::optional<std::chrono::steady_clock::time_point> deadline,
                      std::size_t limit) {
  char buf[16384];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return Drained::Deadline;
      wait_ms = static_cast<int>(left.count());
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR)
        continue;
      return fail(error_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      Fd& fd = i == 0 ? out_fd : err_fd;
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        if (limit > 0 && out.size() + err.size() > limit)
          return Drained::OutputLimit;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
  return Drained::Ended;
}

// The caller's environment without the variables `options` removes or sets, then those it
// sets.
std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& [n, v] : options.env)
      dropped = dropped || n == name;
    for (const auto& n : options.unset)
      dropped = dropped || n == name;
    if (!dropped)
      out.emplace_back(entry);
  }
  for (const auto& [n, v] : options.env)
    out.push_back(n + "=" + v);
  return out;
}

}  // namespace

Result<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view entries = path ? path : "";
  int err = ENOENT;
  while (true) {
    const auto colon = entries.find(':');
    const auto dir = entries.substr(0, colon);
    // An empty or relative entry would mean the current folder: skip it.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/')
        candidate += '/';
      candidate += name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::access(candidate.c_str(), X_OK) == 0)
          return candidate;
        err = EACCES;
      }
    }
    if (colon == std::string_view::npos)
      break;
    entries.remove_prefix(colon + 1);
  }
  return fail(error_text(err));
}

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ChildOptions& options) {
  Pipe out_pipe, err_pipe;
  if (auto r = open_pipe(out_pipe); !r)
    return fail(r.error());
  if (auto r = open_pipe(err_pipe); !r)
    return fail(r.error());

  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0)
    return fail(error_text(e));
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), 2);
  // dup2 onto the same number would leave close-on-exec set, so the file is first given a
  // number above the child's own.
  Fd passed;
  if (options.file) {
    passed = Fd(::fcntl(options.file->fd(), F_DUPFD_CLOEXEC, 4));
    if (!passed.valid()) {
      posix_spawn_file_actions_destroy(&actions);
      return fail(error_text(errno));
    }
    posix_spawn_file_actions_adddup2(&actions, passed.get(), 3);
  }

  // The child starts with default signal handling and an empty mask, whatever the
  // program set for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // With a bound, the child leads a process group of its own, so that what it started can
  // be killed with it.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.deadline || options.output_limit > 0) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  const bool own_env = !options.env.empty() || !options.unset.empty();
  if (own_env) {
    env_entries = child_environment(options);
    for (auto& e : env_entries)
      envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int spawn_err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                                      own_env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_err != 0)
    return fail(error_text(spawn_err));

  // Our copies of the write ends must go, or the reads would never see the end.
  out_pipe.write.reset();
  err_pipe.write.reset();

  ProcessOutput result;
  const auto deadline = options.deadline;
  auto drained = drain(out_pipe.read, err_pipe.read, result.out, result.err, deadline,
                       options.output_limit);
  if (drained && *drained != Drained::Ended) {
    result.timed_out = *drained == Drained::Deadline;
    result.output_exceeded = *drained == Drained::OutputLimit;
    ::kill(-pid, SIGKILL);
  }
  // Should reading fail, closing our ends lets a child blocked on a full pipe end.
  out_pipe.read.reset();
  err_pipe.read.reset();

  int status = 0;
  pid_t waited = 0;
  // The outputs may end before the child does: the deadline holds for the wait too.
  while (deadline && !result.timed_out && !result.output_exceeded) {
    waited = ::waitpid(pid, &status, WNOHANG);
    if (waited > 0 || (waited < 0 && errno != EINTR))
      break;
    if (waited == 0 && std::chrono::steady_clock::now() >= *deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
    } else if (waited == 0) {
      ::usleep(1000);
    }
  }
  if (waited <= 0) {
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
  }
  if (waited < 0)
    return fail(error_text(errno));
  if (!drained)
    return fail(drained.error());

  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  } else {
    result.exit_code = -1;
  }
  return result;
}

}  // namespace vantle::os
