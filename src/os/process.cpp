#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "os/fd.hpp"
#include "os/fs.hpp"

extern char** environ;

// How a run is laid out. The runner forks a keeper, which forks the child and stays its
// parent for as long as the child lives:
// - the child leads a process group of its own and dies with the keeper (PR_SET_PDEATHSIG;
//   the keeper is single-threaded, so the thread that signal watches is the keeper itself);
// - the keeper watches the end of a pipe whose other end only the program holds, so it sees
//   the program end however it ends, SIGKILL included, and then kills the child's group;
// - when the child ends, the keeper kills what is left of its group, then tells the runner
//   how the child ended.
// posix_spawn can set neither a data limit nor a parent-death signal, hence the forks. The
// keeper is a copy of the program that never calls exec, so it runs only system calls that
// are safe after a fork, on data built before it.
namespace vantle::os {
namespace {

// The keeper's descriptors: 0-2 (and 3) already as the child gets them, then the keeper's
// own, all close-on-exec so that the child's exec drops them.
constexpr int EXEC_ERROR_FD = 4;
constexpr int LIFE_FD = 5;
constexpr int REPORT_FD = 6;
// Every descriptor the runner hands over lies above these, so no dup2 lands on another.
constexpr int FIRST_FREE_FD = 7;
// How long a child stopped at a bound has to end by itself before it is killed.
constexpr std::chrono::seconds STOP_GRACE{2};

// What the keeper tells the runner, one message per write (atomic on a pipe).
struct Report {
  enum Kind : int { Started, Ended, Failed };
  Kind kind = Failed;
  int value = 0;   // Started: the child's pid; Ended: its wait status; Failed: an errno
  long peak = 0;   // Ended: the child's peak resident memory, KiB (its waited descendants too)
};

Result<Fd> above_keeper_fds(Fd fd) {
  if (fd.get() >= FIRST_FREE_FD)
    return fd;
  Fd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, FIRST_FREE_FD));
  if (!moved.valid())
    return fail(error_text(errno));
  return moved;
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> open_pipe() {
  int fds[2];
  // Close-on-exec, so that a child started meanwhile by another thread inherits neither end.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return fail(error_text(errno));
  Pipe p;
  auto r = above_keeper_fds(Fd(fds[0]));
  auto w = above_keeper_fds(Fd(fds[1]));
  if (!r)
    return fail(r.error());
  if (!w)
    return fail(w.error());
  p.read = std::move(*r);
  p.write = std::move(*w);
  return p;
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

// Everything the keeper and the child use, made before the fork.
struct Launch {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_fd = -1, out_fd = -1, err_fd = -1, file_fd = -1;
  int exec_error_fd = -1, life_fd = -1, report_fd = -1;
  bool limit_data = false;
  rlimit data{};
  rlim_t open_files = 0;  // the soft limit, for closing descriptors without close_range
};

[[noreturn]] void child_fails(int err) {
  while (::write(EXEC_ERROR_FD, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// In the child: async-signal-safe calls only, every result checked.
[[noreturn]] void exec_child(const Launch& l, pid_t keeper) {
  if (::setpgid(0, 0) != 0)
    child_fails(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    child_fails(errno);
  // The keeper may have died before the line above took effect.
  if (::getppid() != keeper)
    ::_exit(127);
  if (l.limit_data && ::setrlimit(RLIMIT_DATA, &l.data) != 0)
    child_fails(errno);
  // Default handling for every signal, handlers and ignored ones alike, before the mask
  // opens: no handler of the program runs here, and the program gets what it would from a
  // shell. Numbers that cannot be changed answer EINVAL.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP && ::sigaction(sig, &dfl, nullptr) != 0 &&
        errno != EINVAL)
      child_fails(errno);
  }
  sigset_t empty;
  ::sigemptyset(&empty);
  if (::sigprocmask(SIG_SETMASK, &empty, nullptr) != 0)
    child_fails(errno);
  ::execve(l.program, l.argv, l.envp);
  child_fails(errno);
}

void close_from(int first, rlim_t open_files) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
    return;
  const int last = open_files == RLIM_INFINITY || open_files > INT_MAX ? INT_MAX
                                                                       : static_cast<int>(open_files);
  for (int fd = first; fd < last; ++fd)
    ::close(fd);
}

void report(const Report& r) {
  while (::write(REPORT_FD, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

// In the keeper: async-signal-safe calls only.
[[noreturn]] void keep(const Launch& l) {
  // Its own report descriptor first, so that every later failure can be told.
  if (::dup2(l.exec_error_fd, EXEC_ERROR_FD) < 0) {
    const int err = errno;
    while (::write(l.exec_error_fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  // Out of the program's process group, so that a signal sent to that whole group (a kill
  // of the group, the terminal's) never ends the keeper together with the program.
  if (::setpgid(0, 0) != 0)
    child_fails(errno);
  const std::pair<int, int> moves[] = {{l.stdin_fd, 0},     {l.out_fd, 1},
                                       {l.err_fd, 2},       {l.file_fd, 3},
                                       {l.life_fd, LIFE_FD}, {l.report_fd, REPORT_FD}};
  for (const auto& [from, to] : moves) {
    if (from >= 0 && ::dup2(from, to) < 0)
      child_fails(errno);
  }
  // Nothing else of the program's stays open: neither here, where another run's pipe would
  // never see its end, nor in the child.
  close_from(FIRST_FREE_FD, l.open_files);
  if (l.file_fd < 0)
    ::close(3);
  for (int fd : {EXEC_ERROR_FD, LIFE_FD, REPORT_FD}) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
      child_fails(errno);
  }

  const pid_t self = ::getpid();
  const pid_t child = ::fork();
  if (child == 0)
    exec_child(l, self);
  if (child < 0)
    child_fails(errno);
  // Either side may set the group first; after the child's exec this one fails harmlessly.
  ::setpgid(child, child);
  // The runner's ends alone must be left: it reads the outputs and the exec error to their
  // ends.
  for (int fd : {0, 1, 2, 3, EXEC_ERROR_FD})
    ::close(fd);
  report({Report::Started, child, 0});

  // Every signal is blocked here (the runner forked with all of them blocked).
  sigset_t chld;
  ::sigemptyset(&chld);
  ::sigaddset(&chld, SIGCHLD);
  const int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC);
  if (sfd < 0) {
    const int err = errno;
    ::kill(-child, SIGKILL);
    report({Report::Failed, err, 0});
    ::_exit(0);
  }
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: the ended child stays a zombie, so its group's number cannot be reused
    // before the rest of the group is killed.
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      ::kill(-child, SIGKILL);
      int status = 0;
      rusage usage{};
      while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      report({Report::Ended, status, usage.ru_maxrss});
      ::_exit(0);
    }
    pollfd fds[2] = {{LIFE_FD, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      ::kill(-child, SIGKILL);
      ::_exit(0);
    }
    // The program has ended (nothing is ever written here: this is the end of the pipe).
    if (fds[0].revents != 0) {
      ::kill(-child, SIGKILL);
      ::_exit(0);
    }
    if (fds[1].revents != 0) {
      signalfd_siginfo ignored;
      [[maybe_unused]] const ssize_t n = ::read(sfd, &ignored, sizeof ignored);
    }
  }
}

// Reads one report; false at the keeper's end.
bool read_report(int fd, Report& out) {
  for (;;) {
    const ssize_t n = ::read(fd, &out, sizeof out);
    if (n == static_cast<ssize_t>(sizeof out))
      return true;
    if (n < 0 && errno == EINTR)
      continue;
    return false;
  }
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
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
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_entries = child_environment(options);
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (auto& e : env_entries)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  Fd opened_null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!opened_null.valid())
    return fail(error_text(errno));
  auto null_fd = above_keeper_fds(std::move(opened_null));
  if (!null_fd)
    return fail(null_fd.error());
  auto out_pipe = open_pipe();
  auto err_pipe = open_pipe();
  auto exec_pipe = open_pipe();
  auto life_pipe = open_pipe();
  auto report_pipe = open_pipe();
  for (auto* p : {&out_pipe, &err_pipe, &exec_pipe, &life_pipe, &report_pipe}) {
    if (!*p)
      return fail(p->error());
  }
  Fd passed;
  if (options.file) {
    passed = Fd(::fcntl(options.file->fd(), F_DUPFD_CLOEXEC, FIRST_FREE_FD));
    if (!passed.valid())
      return fail(error_text(errno));
  }

  Launch l;
  l.program = program.c_str();
  l.argv = argv.data();
  l.envp = envp.data();
  l.stdin_fd = null_fd->get();
  l.out_fd = out_pipe->write.get();
  l.err_fd = err_pipe->write.get();
  l.file_fd = passed.get();
  l.exec_error_fd = exec_pipe->write.get();
  l.life_fd = life_pipe->read.get();
  l.report_fd = report_pipe->write.get();
  rlimit files{};
  l.open_files = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : RLIM_INFINITY;
  if (options.data_limit > 0) {
    if (::getrlimit(RLIMIT_DATA, &l.data) != 0)
      return fail(error_text(errno));
    // A stricter limit already in place stays.
    const auto wanted = static_cast<rlim_t>(options.data_limit);
    if (l.data.rlim_max == RLIM_INFINITY || wanted < l.data.rlim_max)
      l.data.rlim_max = wanted;
    l.data.rlim_cur = l.data.rlim_max;
    l.limit_data = true;
  }

  // With every signal blocked, no handler of the program runs in the keeper or the child.
  sigset_t all, before;
  ::sigfillset(&all);
  if (int e = ::pthread_sigmask(SIG_SETMASK, &all, &before); e != 0)
    return fail(error_text(e));
  const pid_t keeper = ::fork();
  const int fork_err = errno;
  if (keeper == 0)
    keep(l);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (keeper < 0)
    return fail(error_text(fork_err));

  // Our copies of what the keeper took must go, or the reads would never see the end.
  null_fd->reset();
  passed.reset();
  out_pipe->write.reset();
  err_pipe->write.reset();
  exec_pipe->write.reset();
  life_pipe->read.reset();
  report_pipe->write.reset();

  // The exec error pipe ends at the child's exec (close-on-exec) or carries an errno.
  int exec_err = 0;
  ssize_t n;
  while ((n = ::read(exec_pipe->read.get(), &exec_err, sizeof exec_err)) < 0 && errno == EINTR) {
  }
  Report started;
  const bool told = read_report(report_pipe->read.get(), started);
  if (n == static_cast<ssize_t>(sizeof exec_err) || !told || started.kind != Report::Started) {
    reap(keeper);
    return fail(error_text(n == static_cast<ssize_t>(sizeof exec_err) ? exec_err
                           : told && started.kind == Report::Failed ? started.value
                                                                    : ECHILD));
  }
  const pid_t child = started.value;

  ProcessOutput result;
  std::optional<Report> ended;
  std::optional<std::string> read_error;
  char buf[16384];
  Fd* outputs[2] = {&out_pipe->read, &err_pipe->read};
  // A child stopped at a bound is asked to end first: git removes its lock files when it is
  // asked to, and a lock left behind (the index's) would refuse every later commit. What is
  // still there after STOP_GRACE is killed.
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  bool killed = false;
  const auto stop = [&] {
    if (!kill_at && !killed) {
      ::kill(-child, SIGTERM);
      kill_at = std::chrono::steady_clock::now() + STOP_GRACE;
    }
    // Closing our ends lets a child blocked on a full pipe end.
    out_pipe->read.reset();
    err_pipe->read.reset();
  };
  // Both outputs are read at the same time, so a child that fills one of them while the
  // other is being read never stalls. The deadline holds until the keeper reports the end.
  while (!ended || out_pipe->read.valid() || err_pipe->read.valid()) {
    const bool stopped = result.timed_out || result.output_exceeded || read_error;
    pollfd fds[3] = {{out_pipe->read.get(), POLLIN, 0},
                     {err_pipe->read.get(), POLLIN, 0},
                     {ended ? -1 : report_pipe->read.get(), POLLIN, 0}};
    int wait_ms = -1;
    if (ended) {
      // The group is gone, so what it wrote is all in the pipes: a process that left the
      // group and keeps them open is not waited for.
      wait_ms = 0;
    } else if (kill_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *kill_at - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(-child, SIGKILL);
        kill_at.reset();
        killed = true;
        continue;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    } else if (options.deadline && !stopped) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *options.deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        stop();
        continue;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    const int ready = ::poll(fds, 3, wait_ms);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      read_error = error_text(errno);
      stop();
      continue;
    }
    if (ready == 0 && ended) {
      out_pipe->read.reset();
      err_pipe->read.reset();
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0 || !outputs[i]->valid())
        continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
        if (options.output_limit > 0 &&
            result.out.size() + result.err.size() > options.output_limit) {
          result.output_exceeded = true;
          stop();
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        outputs[i]->reset();
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      Report r;
      if (!read_report(report_pipe->read.get(), r)) {
        ::kill(-child, SIGKILL);
        reap(keeper);
        return fail(error_text(ECHILD));
      }
      ended = r;
    }
  }
  reap(keeper);
  if (read_error)
    return fail(*read_error);
  if (ended->kind != Report::Ended)
    return fail(error_text(ended->value));

  const int status = ended->value;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  } else {
    result.exit_code = -1;
  }
  result.peak_memory = static_cast<std::uint64_t>(ended->peak) * 1024;
  return result;
}

}  // namespace vantle::os
