/*
 * Tests the commands that add and remove repository roots in the skills roots file. Adding asks a
 * folder picker through the workspace's scripted dialogs, refuses unusable picks, and appends the
 * folder's canonical path. Removing drops every entry equal to the given path. Each test gets a
 * fresh Workspace whose shared state names the roots file; the fixture helpers seed the file, read
 * it back and drive the add command. Cases cover a cancelled picker, equal spellings, letter case,
 * a malformed or symlinked roots file, and forked processes adding at once.
 */
#include "skills/root_commands.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "skills/workspace_fixture.hpp"

namespace vantle::skills {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::Workspace;
using testing_support::write_file;

// Every test gets its own Workspace, so the roots file starts out absent unless a test writes it.
class RootCommandsTest : public ::testing::Test {
 protected:
  std::string roots_file() const { return ws.state->roots_file; }
  std::vector<std::string> listed() const { return read_roots_file(roots_file()); }
  void list(const std::vector<std::string>& repos) {
    // An ASSERT inside a void helper only leaves the helper; the test itself goes on after a
    // failed write.
    ASSERT_TRUE(write_roots_file(roots_file(), repos).has_value());
  }
  // The state getter handed to skills_add_root always succeeds with the fixture's shared state.
  Result<Json> add() {
    return skills_add_root(ws.dialogs, ws.pool,
                           [this]() -> Result<std::shared_ptr<SkillsState>> { return ws.state; });
  }

  Workspace ws;
};

// No pick is scripted, so the picker call yields no location and the command must answer a null
// value.
TEST_F(RootCommandsTest, CancelledPickerAnswersNullWithoutTakingTheLock) {
  list({"/somewhere"});
  const auto before = read_file(roots_file());
  // The lock stays held here: a command that took it would never answer.
  std::lock_guard held(ws.state->write_lock);
  // The command runs on another thread because this one holds the lock; the 30-second wait turns a
  // command that blocks on the lock into a failure.
  auto answer = std::async(std::launch::async, [&] { return add(); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = answer.get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  // Comparing raw bytes shows the roots file was neither rewritten nor reformatted.
  EXPECT_EQ(read_file(roots_file()), before);
  // The picker was still shown exactly once before the null answer.
  EXPECT_EQ(ws.dialogs.picker_count(), 1u);
}

TEST_F(RootCommandsTest, PickerRequest) {
  ASSERT_TRUE(add().has_value());
  const auto asked = ws.dialogs.pickers();
  ASSERT_EQ(asked.size(), 1u);
  // The recorded request shows what the picker was asked: its title and the label of its parent
  // window.
  EXPECT_EQ(asked[0].title, "Elige la carpeta de un repo con skills");
  EXPECT_EQ(asked[0].parent_label, "main");
  // A cancelled pick leaves no roots file behind, not even an empty list.
  EXPECT_FALSE(fs::exists(roots_file()));
}

// The disk root and an existing regular file get the same message. Remote locations and relative
// text count as invalid paths, and a missing folder reports the system's error text. In every case
// no roots file appears.
TEST_F(RootCommandsTest, RefusedPicks) {
  // The file exists but is not a folder, so the "a file" case reaches the folder check rather than
  // the missing-path one.
  write_file(ws.home.path() / "a-file", "x");
  struct Case {
    const char* label;
    PickedLocation pick;
    std::string error;
  } cases[] = {
      {"the root folder", {true, "/"}, "Elige la carpeta de un repo, no la raíz del disco"},
      {"a file",
       {true, (ws.home.path() / "a-file").string()},
       "Elige la carpeta de un repo, no la raíz del disco"},
      {"not a local location", {false, "sftp://host/repo"}, "Ruta de carpeta no válida"},
      {"a relative text", {true, "repo"}, "Ruta de carpeta no válida"},
      {"a missing folder",
       {true, (ws.home.path() / "gone").string()},
       "No se pudo abrir la carpeta: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ws.dialogs.pick(c.pick);
    auto r = add();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(roots_file()));
  }
}

// Two existing entries are listed first, so the new root must be appended after them rather than
// replacing or sorting them.
TEST_F(RootCommandsTest, AddsTheCanonicalFolderOnceAfterTheOthers) {
  const auto repo = ws.home.path() / "work" / "repo";
  fs::create_directories(repo);
  fs::create_directory_symlink(repo, ws.home.path() / "link");
  list({"/first", "/second"});

  // A link is stored as its target, and the answer reports that path.
  ws.dialogs.pick_local((ws.home.path() / "link").string());
  auto r = add();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(),
            Json({{"path", repo.string()}, {"kind", "repo"}, {"builtin", false}, {"exists", true}})
                .dump());
  EXPECT_EQ(listed(), (std::vector<std::string>{"/first", "/second", repo.string()}));

  // An entry spelled differently but equal is found; the file is not rewritten.
  list({"/first", repo.string() + "//"});
  const auto before = read_file(roots_file());
  ws.dialogs.pick_local(repo.string() + "/.");
  r = add();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["path"], repo.string());
  // The byte-for-byte comparison shows an existing entry makes the add a no-op on disk, while the
  // answer still reports the canonical path.
  EXPECT_EQ(read_file(roots_file()), before);
}

// Path comparison keeps letter case, so ".../Repo" and ".../repo" are two entries and the list
// grows from one to two.
TEST_F(RootCommandsTest, FolderDifferingInLetterCaseIsAddedAgain) {
  const auto repo = ws.home.path() / "repo";
  fs::create_directories(repo);
  list({(ws.home.path() / "Repo").string()});
  ws.dialogs.pick_local(repo.string());
  ASSERT_TRUE(add().has_value());
  EXPECT_EQ(listed().size(), 2u);
}

// A folder under the built-in ~/.claude/skills location may still be listed, and it is answered
// with kind "repo".
TEST_F(RootCommandsTest, BuiltInFolderIsAddedAsARepositoryRoot) {
  const auto global = ws.home.path() / ".claude" / "skills";
  fs::create_directories(global);
  ws.dialogs.pick_local(global.string());
  auto r = add();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["kind"], "repo");
  EXPECT_EQ(listed(), (std::vector<std::string>{global.string()}));
}

TEST_F(RootCommandsTest, RemoveTakesEveryEqualEntryAndNothingElse) {
  // "/w/repo" and "/w//repo/" both equal "/w/repo/" once normalised, so both go. "/w/Repo" stays
  // because letter case counts.
  list({"/w/repo", "/w/other", "/w//repo/", "/w/Repo"});
  auto r = skills_remove_root(*ws.state, "/w/repo/");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(listed(), (std::vector<std::string>{"/w/other", "/w/Repo"}));

  const auto before = read_file(roots_file());
  const std::string not_listed =
      "Esa carpeta no está en la lista (las globales no se pueden quitar)";
  // Upper case, the two global skill folders and a leading space all fail to match any entry, so
  // each removal is refused and the file keeps its bytes.
  for (const std::string& path :
       {std::string("/w/REPO"), (ws.home.path() / ".claude" / "skills").string(),
        (ws.home.path() / ".agents" / "skills").string(), std::string(" /w/other")}) {
    SCOPED_TRACE(path);
    auto refused = skills_remove_root(*ws.state, path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), not_listed);
  }
  EXPECT_EQ(read_file(roots_file()), before);
}

TEST_F(RootCommandsTest, MalformedRootsFileCountsAsEmpty) {
  // The trailing comma makes the JSON invalid, so the list reads as empty: removing "/a" is
  // refused and the add writes a list holding only the new repo.
  write_file(roots_file(), "{\"repos\": [\"/a\",]}");
  auto refused = skills_remove_root(*ws.state, "/a");
  ASSERT_FALSE(refused.has_value());
  const auto repo = ws.home.path() / "repo";
  fs::create_directories(repo);
  ws.dialogs.pick_local(repo.string());
  ASSERT_TRUE(add().has_value());
  EXPECT_EQ(listed(), (std::vector<std::string>{repo.string()}));
}

// The roots file is a relative link to hop.json, which links on to roots.json. Add and remove must
// both write the final target and leave both links in place, whether or not the target existed
// beforehand.
TEST_F(RootCommandsTest, LinkedRootsFileKeepsItsLinkAndItsTargetGetsTheList) {
  const auto repo = ws.home.path() / "repo";
  fs::create_directories(repo);
  const auto dotfiles = ws.home.path() / "dotfiles";
  fs::create_directories(dotfiles);
  struct Case {
    const char* label;
    std::string before;  // the target's text; empty: the target does not exist yet
  } cases[] = {
      {"existing target", "{\"repos\": [\"/first\"]}"},
      {"target not made yet", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto target = dotfiles / "roots.json";
    // Clears the previous case's target and link so each case starts from nothing.
    fs::remove(target);
    fs::remove(roots_file());
    if (!c.before.empty())
      write_file(target, c.before);
    // A relative link, as dotfile managers make them, through a second link.
    fs::create_symlink("../" + ws.home.path().filename().string() + "/dotfiles/hop.json",
                       roots_file());
    fs::remove(dotfiles / "hop.json");
    fs::create_symlink("roots.json", dotfiles / "hop.json");

    ws.dialogs.pick_local(repo.string());
    auto r = add();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(fs::is_symlink(roots_file()));
    EXPECT_TRUE(fs::is_symlink(dotfiles / "hop.json"));
    std::vector<std::string> expected;
    if (!c.before.empty())
      expected.push_back("/first");
    expected.push_back(repo.string());
    // The list is read from the final target, proving the write went through both links.
    EXPECT_EQ(read_roots_file(target.string()), expected);

    ASSERT_TRUE(skills_remove_root(*ws.state, repo.string()).has_value());
    EXPECT_TRUE(fs::is_symlink(roots_file()));
    // Removing the added repo restores the list the target held before this case's add.
    expected.pop_back();
    EXPECT_EQ(read_roots_file(target.string()), expected);
  }
}

// Processes of their own (two sessions of one user) on one roots file: every add lands.
TEST_F(RootCommandsTest, ConcurrentProcessesLoseNoRoot) {
  constexpr int PROCESSES = 4;
  constexpr int ADDS = 50;
  std::vector<std::string> folders;
  for (int i = 0; i < PROCESSES * ADDS; ++i) {
    folders.push_back((ws.home.path() / "repos" / ("r" + std::to_string(i))).string());
    fs::create_directories(folders.back());
  }
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    const pid_t child = ::fork();
    // Each child builds its own state with make_skills_state, so the processes share nothing but
    // the files on disk.
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto state = make_skills_state(ws.home.str(), ws.config.str());
      int failed = 0;
      // Process p adds indices p, p+4, p+8 and so on; for p = 1 that is 1, 5, …, 197, which is 50
      // folders. The four strides cover 0 to 199 once each.
      for (int i = p; i < PROCESSES * ADDS; i += PROCESSES) {
        if (!add_picked_root(*state, PickedLocation{true, folders[static_cast<std::size_t>(i)]}))
          ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child's exit status is 1 when any of its adds returned an error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process had failed adds";
  }
  auto now = listed();
  std::sort(now.begin(), now.end());
  std::sort(folders.begin(), folders.end());
  // After sorting, the list must equal all 200 folders exactly: no root lost and none stored
  // twice.
  EXPECT_EQ(now, folders);
}

}  // namespace
}  // namespace vantle::skills
