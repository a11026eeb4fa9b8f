// Tests that need the operating system itself: child processes killed mid-write, FIFOs
// and the environment of the folder lookup.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "os/app_folders.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "skills/files.hpp"
#include "skills/save.hpp"
#include "skills/scoped_env.hpp"
#include "skills/state.hpp"
#include "skills/workspace_fixture.hpp"
#include "temp_tree.hpp"

namespace vantle::skills {
namespace {

using test::TempTree;

// A child saves the two contents in turn, reporting each finished save on a pipe; it is
// killed at a random moment after a random number of saves. Whatever moment the kill
// hits, the target holds exactly one of the two contents; the killed write leaves at most
// its own temporary file, which the next save in the parent removes.
TEST(WriteAtomicCrash, KilledWriterLeavesOldOrNewContent) {
  TempTree tree;
  const std::string target = tree.path("SKILL.md");
  const std::string old_content(256 * 1024, 'o');
  const std::string new_content(192 * 1024 + 7, 'n');
  ASSERT_TRUE(write_atomic(target, old_content));

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 60; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      for (unsigned i = 0;; ++i) {
        if (!write_atomic(target, i % 2 ? old_content : new_content))
          ::_exit(3);
        const char tick = 1;
        if (::write(pipe_fds[1], &tick, 1) != 1)
          ::_exit(4);
      }
    }
    ::close(pipe_fds[1]);
    const int saves = std::uniform_int_distribution<int>(1, 4)(random);
    for (int i = 0; i < saves; ++i) {
      char tick = 0;
      ASSERT_EQ(::read(pipe_fds[0], &tick, 1), 1) << "the writer stopped early";
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    const std::string now = TempTree::read_file(target);
    ASSERT_TRUE(now == old_content || now == new_content)
        << "round " << round << ": " << now.size() << " bytes";
    ASSERT_LE(test::temporaries_in(tree.root()).size(), 1u) << "round " << round;
    ASSERT_TRUE(write_atomic(target, old_content));
    ASSERT_EQ(TempTree::read_file(target), old_content);
    ASSERT_EQ(test::temporaries_in(tree.root()), std::vector<std::string>{}) << "round " << round;
  }
}

// The same for whole saves outside a repository, which keep the text before each save in a
// ".bak" copy: whatever moment the kill hits, the copy is absent or one full earlier text.
TEST(SaveCrash, KilledSaveLeavesTheBackupAbsentOrWhole) {
  testing_support::Workspace ws;
  const auto path = ws.global_skill("demo") / "notes.md";
  const std::string backup = path.string() + ".bak";
  const std::string a(700 * 1024, 'a');
  const std::string b(500 * 1024 + 3, 'b');
  testing_support::write_file(path, a);
  // A grant made here holds in every child.
  ws.dialogs.answer_label("Permitir hasta cerrar la app");
  ASSERT_TRUE(save_file_task(*ws.state, ws.dialogs, path.string(), b, content_hash(a)));

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 150; ++round) {
    ASSERT_TRUE(write_atomic(path.string(), a));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      for (unsigned i = 0;; ++i) {
        const std::string& now = i % 2 ? b : a;
        const std::string& next = i % 2 ? a : b;
        auto saved = save_file_task(*ws.state, ws.dialogs, path.string(), next, content_hash(now));
        if (!saved || saved->status != SaveStatus::Saved)
          ::_exit(3);
        const char tick = 1;
        if (::write(pipe_fds[1], &tick, 1) != 1)
          ::_exit(4);
      }
    }
    ::close(pipe_fds[1]);
    const int saves = std::uniform_int_distribution<int>(0, 3)(random);
    for (int i = 0; i < saves; ++i) {
      char tick = 0;
      ASSERT_EQ(::read(pipe_fds[0], &tick, 1), 1) << "the saving process stopped early";
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 6000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    const std::string now = TempTree::read_file(path.string());
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0) {
      const std::string copy = TempTree::read_file(backup);
      ASSERT_TRUE(copy == a || copy == b) << "round " << round << ": " << copy.size() << " bytes";
    }
  }
}

// A folder opened without following links keeps taking the writes, whatever is renamed or
// linked along its path afterwards.
TEST(FolderHandle, WritesStayInTheOpenedFolderAndLinksOnTheWayAreRefused) {
  TempTree tree;
  tree.write("a/b/f.md", "old");
  tree.write("elsewhere/f.md", "keep");
  auto folder = os::open_folder_nofollow(tree.path("a/b"));
  ASSERT_TRUE(folder) << folder.error().text;
  ASSERT_EQ(::rename(tree.path("a/b").c_str(), tree.path("a/moved").c_str()), 0);
  tree.link("a/b", tree.path("elsewhere"));
  ASSERT_TRUE(os::replace_file_at(*folder, "f.md", "new"));
  EXPECT_EQ(tree.read("a/moved/f.md"), "new");
  EXPECT_EQ(tree.read("elsewhere/f.md"), "keep");
  EXPECT_EQ(test::temporaries_in(tree.path("a/moved")), std::vector<std::string>{});

  tree.link("l", tree.path("a"));
  for (const std::string rel : {"a/b", "l/moved", "l"}) {
    auto refused = os::open_folder_nofollow(tree.path(rel));
    ASSERT_FALSE(refused) << rel;
    EXPECT_TRUE(refused.error().code == ELOOP || refused.error().code == ENOTDIR) << rel;
  }
  EXPECT_TRUE(os::open_folder_nofollow(tree.path("a/moved")));
  // Names are single entries of the folder.
  for (const std::string name : {"", ".", "..", "x/f.md"}) {
    EXPECT_FALSE(os::replace_file_at(*folder, name, "x")) << name;
  }
}

// What one writer of a file was answered, and what the file held right after.
struct Answer {
  bool ok = false;
  std::string error;
  std::string disk;
};

// A write of "SKILL.md" in `folder` as a save makes it; `hook` runs just before its rename.
Answer write_and_look(const os::Folder& folder, const std::string& path, const std::string& bytes,
                      std::function<void()> hook) {
  os::ReplaceOptions options;
  options.before_rename = std::move(hook);
  auto written = os::replace_file_at(folder, "SKILL.md", bytes, options);
  return {written.has_value(), written ? "" : written.error().error.text,
          TempTree::read_file(path)};
}

// Two programs writing one file, each through a folder handle of its own, with their steps
// ordered both ways the two can overlap. Each gets its own temporary file, so both writes
// succeed and each answer is true to the disk: the bytes of a writer told "done" are the
// file's bytes when it is told.
TEST(ReplaceFile, TwoWritersOfOneFileEachAnswerTheTruth) {
  TempTree tree;
  const std::string path = tree.write("SKILL.md", "old");
  auto a_folder = os::open_folder(tree.root());
  auto b_folder = os::open_folder(tree.root());
  ASSERT_TRUE(a_folder && b_folder);
  const auto expect_truthful = [&](const Answer& answer, const std::string& mine) {
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.disk, mine);
  };

  {
    SCOPED_TRACE("B writes and renames between A's temporary file and A's rename");
    Answer b;
    const Answer a = write_and_look(*a_folder, path, "text of A",
                                    [&] { b = write_and_look(*b_folder, path, "text of B", {}); });
    expect_truthful(b, "text of B");
    expect_truthful(a, "text of A");
  }
  {
    SCOPED_TRACE("A renames between B's temporary file and B's rename, A's file made first");
    std::promise<void> a_waits;
    std::promise<void> go;
    bool a_signalled = false;
    Answer a;
    std::thread writer_a([&] {
      a = write_and_look(*a_folder, path, "text of A, again", [&] {
        a_signalled = true;
        a_waits.set_value();
        go.get_future().wait();
      });
      if (!a_signalled)
        a_waits.set_value();
    });
    a_waits.get_future().wait();
    const Answer b = write_and_look(*b_folder, path, "text of B, again", [&] {
      go.set_value();
      writer_a.join();
    });
    if (writer_a.joinable()) {
      go.set_value();
      writer_a.join();
    }
    expect_truthful(a, "text of A, again");
    expect_truthful(b, "text of B, again");
  }
  EXPECT_EQ(test::temporaries_in(tree.root()), std::vector<std::string>{});
}

// The temporary file as it stands just before the rename: the only one beside the target,
// under a short name of its own, fresh for every write.
TEST(ReplaceFile, EveryWriteTakesAFreshShortName) {
  TempTree tree;
  const std::string name = std::string(252, 'x') + ".md";
  tree.write(name, "old");
  auto folder = os::open_folder(tree.root());
  ASSERT_TRUE(folder);
  // "." + 12 letters or digits + ".vantle-tmp"
  const auto has_form = [](const std::string& n) {
    constexpr std::string_view SUFFIX = ".vantle-tmp";
    if (n.size() != 1 + 12 + SUFFIX.size() || n[0] != '.' || !n.ends_with(SUFFIX))
      return false;
    return std::all_of(n.begin() + 1, n.begin() + 13,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  };
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::vector<std::string> during;
    os::ReplaceOptions options;
    options.before_rename = [&] { during = test::temporaries_in(tree.root()); };
    ASSERT_TRUE(os::replace_file_at(*folder, name, "text " + std::to_string(i), options));
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(has_form(during[0])) << during[0];
    seen.insert(during[0]);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(tree.read(name), "text 19");
  EXPECT_EQ(test::temporaries_in(tree.root()), std::vector<std::string>{});
}

// A write removes the temporary files that no writer holds any more (those of writers
// killed midway), and never one that a live writer is still writing.
TEST(ReplaceFile, AbandonedTemporaryFilesGoLiveOnesStay) {
  TempTree tree;
  tree.write("a.md", "old a");
  tree.write("b.md", "old b");
  tree.write(".abandoned123.vantle-tmp", "a killed writer's text");
  tree.write(".SKILL.md.vantle-tmp", "not a name of ours");
  auto folder = os::open_folder(tree.root());
  ASSERT_TRUE(folder);
  std::vector<std::string> during_b;
  os::ReplaceOptions a_options;
  // While A's temporary file waits for its rename, B writes in the same folder.
  a_options.before_rename = [&] {
    os::ReplaceOptions b_options;
    b_options.before_rename = [&] { during_b = test::temporaries_in(tree.root()); };
    ASSERT_TRUE(os::replace_file_at(*folder, "b.md", "new b", b_options));
  };
  ASSERT_TRUE(os::replace_file_at(*folder, "a.md", "new a", a_options));
  EXPECT_EQ(tree.read("a.md"), "new a");
  EXPECT_EQ(tree.read("b.md"), "new b");
  // A's file and B's own, the abandoned one gone before B began.
  EXPECT_EQ(during_b.size(), 3u);
  EXPECT_EQ(std::count(during_b.begin(), during_b.end(), ".abandoned123.vantle-tmp"), 0);
  EXPECT_EQ(test::temporaries_in(tree.root()), std::vector<std::string>{".SKILL.md.vantle-tmp"});
  EXPECT_EQ(tree.read(".SKILL.md.vantle-tmp"), "not a name of ours");
}

// Another process that opens a writer's fresh temporary file and takes its lock first
// (another user of a shared folder can) does not hold the write: the writer leaves that
// file to it and takes a fresh one, and after 100 such names it gives up, the target as it
// was. Once the holder is gone, the next write removes what was left.
TEST(ReplaceFile, ALockTakenFirstByAnotherProcessHoldsNothing) {
  const struct {
    std::size_t taken;  // how many of the writer's temporary files the holder locks first
    bool saved;
  } cases[] = {
      {1, true},
      {100, false},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.write("SKILL.md", "old");
    auto folder = os::open_folder(tree.root());
    ASSERT_TRUE(folder);
    // The holder locks each path it is sent and answers once it holds the lock.
    int names[2], acks[2];
    ASSERT_EQ(::pipe(names), 0);
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      ::close(names[1]);
      char path[4096];
      for (;;) {
        std::size_t len = 0;
        if (::read(names[0], &len, sizeof len) != sizeof len || len >= sizeof path ||
            ::read(names[0], path, len) != static_cast<ssize_t>(len))
          ::_exit(0);
        path[len] = '\0';
        const int fd = ::open(path, O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(acks[1], "x", 1) != 1)
          ::_exit(1);
      }
    }
    ::close(names[0]);
    ::close(acks[1]);
    std::vector<std::string> held;
    os::ReplaceOptions options;
    options.after_create = [&](const std::string& name) {
      if (held.size() == c.taken)
        return;
      held.push_back(name);
      const std::string path = tree.path(name);
      const std::size_t len = path.size();
      char ack = 0;
      ASSERT_EQ(::write(names[1], &len, sizeof len), static_cast<ssize_t>(sizeof len));
      ASSERT_EQ(::write(names[1], path.data(), len), static_cast<ssize_t>(len));
      ASSERT_EQ(::read(acks[0], &ack, 1), 1);
    };
    auto writing = std::async(std::launch::async, [&] {
      return os::replace_file_at(*folder, "SKILL.md", "new", options);
    });
    const bool answered = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    auto during = test::temporaries_in(tree.root());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(names[1]);
    ::close(acks[0]);
    const auto written = writing.get();
    EXPECT_TRUE(answered) << c.taken;
    EXPECT_EQ(written.has_value(), c.saved) << c.taken;
    if (!written) {
      EXPECT_EQ(written.error().error.code, EAGAIN);
    }
    EXPECT_EQ(tree.read("SKILL.md"), c.saved ? "new" : "old");
    std::sort(held.begin(), held.end());
    EXPECT_EQ(during, held) << c.taken;
    ASSERT_TRUE(os::replace_file_at(*folder, "SKILL.md", "newer"));
    EXPECT_EQ(test::temporaries_in(tree.root()), std::vector<std::string>{});
  }
}

// What is no regular file is refused before it is opened: opening a FIFO would release a
// writer waiting on it.
TEST(MemoryFile, WhatIsNoRegularFileIsRefusedUnopened) {
  TempTree tree;
  const std::string fifo = tree.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = tree.mkdir("folder");
  std::filesystem::create_symlink(fifo, tree.path("link"));
  tree.write("large", std::string(2048, 'x'));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& watched : {fifo, folder, tree.path("large")})
    ASSERT_GE(::inotify_add_watch(watch, watched.c_str(), IN_OPEN), 0);
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {fifo, EINVAL},
      {tree.path("link"), EINVAL},
      {folder, EISDIR},
      {tree.path("large"), EFBIG},
      {"/dev/null", EINVAL},
  };
  for (const auto& c : cases) {
    auto copy = os::MemoryFile::copy_of(c.path, 1024);
    ASSERT_FALSE(copy) << c.path;
    EXPECT_EQ(copy.error().code, c.code) << c.path;
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << c.path << " was opened";
  }
  ::close(watch);
}

// A child past its time limit is killed with everything it started, even one that keeps
// its outputs open.
TEST(RunProcess, TimeLimitKillsTheChildAndWhatItStarted) {
  TempTree tree;
  const std::string marker = tree.path("late");
  os::ChildOptions options;
  const auto started = std::chrono::steady_clock::now();
  options.deadline = started + std::chrono::milliseconds(300);
  auto run = os::run_process(
      "/bin/sh", {"-c", "echo early; (sleep 3; touch '" + marker + "') & sleep 30"}, options);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->out, "early\n");
  EXPECT_LT(took, std::chrono::seconds(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_FALSE(std::filesystem::exists(marker));

  options.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto quick = os::run_process("/bin/sh", {"-c", "echo done"}, options);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->out, "done\n");
}

TEST(ReadTextFile, FifoIsRefusedWithoutBlocking) {
  TempTree tree;
  const std::string fifo = tree.path("pipe.md");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_text_file(fifo).error(), "No es un archivo: " + fifo);
  EXPECT_EQ(read_text_file("/dev/null").error(), "No es un archivo: /dev/null");
}

using testing_support::ScopedEnv;

TEST(AppFolders, HomeAndConfigurationFolder) {
  {
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(os::home_folder(), "/home/tester");
    EXPECT_EQ(os::config_folder(), "/home/tester/.config/com.vantle.desktop");
    EXPECT_EQ(os::data_folder(), "/home/tester/.local/share/com.vantle.desktop");
    EXPECT_EQ(os::cache_folder(), "/home/tester/.cache/com.vantle.desktop");
    auto state = make_skills_state(*os::home_folder(), *os::config_folder());
    EXPECT_EQ(state->home_dir, "/home/tester");
    EXPECT_EQ(state->roots_file, "/home/tester/.config/com.vantle.desktop/skills-roots.json");
  }
  {
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv config("XDG_CONFIG_HOME", "/xdg/");
    EXPECT_EQ(os::config_folder(), "/xdg/com.vantle.desktop");
    ScopedEnv cache("XDG_CACHE_HOME", "/xdg-cache");
    EXPECT_EQ(os::cache_folder(), "/xdg-cache/com.vantle.desktop");
  }
  {
    ScopedEnv home("HOME", "/home/tester");
    ScopedEnv config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(os::config_folder(), "/home/tester/.config/com.vantle.desktop");
  }
  {
    // A relative or empty $HOME falls back to the password database.
    ScopedEnv home("HOME", "relative/home");
    auto found = os::home_folder();
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->starts_with('/'));
    ScopedEnv empty("HOME", "");
    EXPECT_EQ(os::home_folder(), found);
  }
}

}  // namespace
}  // namespace vantle::skills
