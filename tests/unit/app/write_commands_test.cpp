/*
 * Tests the write commands (adding and removing roots, saving and committing skills) through the
 * router against a fake app. Many concurrent calls must leave the roots file matching one serial
 * order and let exactly one save of a shared base win. Arguments are checked in order before any
 * dialog opens, and adds and commits go through the shell's folder picker and confirmation dialog.
 * Calls dispatches invocations and records each call's first answer, and the fixture sets up the
 * test git environment, temporary home and config folders, and the managed state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/router.hpp"
#include "fakes/fake_app.hpp"
#include "skills/files.hpp"
#include "skills/git.hpp"
#include "skills/git_env.hpp"
#include "skills/state.hpp"

namespace vantle::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct Answer {
  int count = 0;
  bool ok = false;
  std::string payload;
};

// Runs calls through the router and collects their answers.
class Calls {
 public:
  explicit Calls(vantle::testing::FakeApp& app) : app_(app) {}

  // The slot is reserved under the lock before dispatch, so the responder always finds its index.
  // get() hands out copies, so reallocation on later starts is harmless to callers.
  std::size_t start(const std::string& command, Json args) {
    std::size_t id;
    {
      std::lock_guard lock(mutex_);
      id = answers_.size();
      answers_.emplace_back();
    }
    shell::Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    inv.app = &app_;
    inv.window_label = "main";
    inv.webview_label = "main";
    // The callback captures `this`, so Calls must outlive every call it starts. The tests call
    // wait_all before it goes away.
    inv.responder = std::make_shared<shell::Responder>([this, id](bool ok, std::string payload) {
      std::lock_guard lock(mutex_);
      auto& a = answers_[id];
      // Only the first answer is kept and counted. A repeat only raises count, which the tests
      // expect to stay 1.
      if (a.count++ == 0) {
        a.ok = ok;
        a.payload = std::move(payload);
        ++answered_;
      }
      changed_.notify_all();
    });
    EXPECT_TRUE(dispatch_command(inv));
    return id;
  }

  // False when some call stays unanswered far longer than any of them needs.
  bool wait_all() {
    std::unique_lock lock(mutex_);
    // The condition compares answers to slots. Each start adds a slot, so calling wait_all again
    // after new starts waits for those as well.
    return changed_.wait_for(lock, std::chrono::seconds(120),
                             [&] { return answered_ == answers_.size(); });
  }

  Answer get(std::size_t id) {
    std::lock_guard lock(mutex_);
    return answers_.at(id);
  }

 private:
  vantle::testing::FakeApp& app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  std::size_t answered_ = 0;
};

class WriteCommands : public ::testing::Test {
 protected:
  WriteCommands() {
    // Set before any git command runs in the fixture or the tests.
    testing_support::use_test_git_environment();
    app.add_window("main");
    state = skills::make_skills_state(home.str(), config.str());
    app.managed.manage(state);
  }

  TempDir home;
  TempDir config;
  vantle::testing::FakeApp app;
  std::shared_ptr<skills::SkillsState> state;
};

TEST_F(WriteCommands, ManyAddsRemovesAndSavesAtOnceKeepTheRootsFileSerial) {
  constexpr int KEPT = 8, REMOVED = 8, ADDED = 16, SAME_ADDS = 6, SAVES = 10;
  std::vector<std::string> kept, removed, added;
  std::vector<std::string> initial;
  for (int i = 0; i < KEPT + REMOVED; ++i) {
    const auto folder = (home.path() / ("listed-" + std::to_string(i))).string();
    initial.push_back(folder);
    (i % 2 == 0 ? kept : removed).push_back(folder);
  }
  ASSERT_TRUE(skills::write_roots_file(state->roots_file, initial).has_value());
  for (int i = 0; i < ADDED; ++i) {
    const auto folder = home.path() / ("added-" + std::to_string(i));
    fs::create_directories(folder);
    added.push_back(folder.string());
  }
  const auto same = home.path() / "picked-by-many";
  fs::create_directories(same);
  const auto skill = home.path() / ".claude" / "skills" / "demo" / "SKILL.md";
  const std::string original = "---\nname: demo\ndescription: first\n---\n";
  write_file(skill, original);
  {
    // All 22 picker answers and 10 dialog answers are queued before any call starts. Each add
    // takes one pick and each save one dialog answer, in whatever order they run.
    std::lock_guard lock(app.mutex);
    for (const auto& f : added)
      app.picker_answers.push_back(shell::PickedFolder{true, f});
    for (int i = 0; i < SAME_ADDS; ++i)
      app.picker_answers.push_back(shell::PickedFolder{true, same.string()});
    for (int i = 0; i < SAVES; ++i) {
      app.dialog_answers.push_back({shell::MessageAnswer::Kind::Label, "Permitir"});
    }
  }

  Calls calls(app);
  std::vector<std::size_t> adds, removes, saves;
  const auto hash = skills::content_hash(original);
  // Runs max(22, 8, 10) = 22 rounds, interleaving adds, removes and saves, for 40 calls before the
  // unlisted removal.
  for (int i = 0; i < std::max({ADDED + SAME_ADDS, REMOVED, SAVES}); ++i) {
    if (i < ADDED + SAME_ADDS)
      adds.push_back(calls.start("skills_add_root", Json::object()));
    if (i < REMOVED)
      removes.push_back(calls.start("skills_remove_root", {{"path", removed[i]}}));
    if (i < SAVES) {
      const std::string content =
          "---\nname: demo\ndescription: save " + std::to_string(i) + "\n---\n";
      saves.push_back(calls.start(
          "skills_save", {{"path", skill.string()}, {"content", content}, {"expectedHash", hash}}));
    }
  }
  // Removing a folder never listed must fail, while the concurrent listed removals succeed.
  const auto unlisted = calls.start("skills_remove_root", {{"path", "/never/listed"}});
  ASSERT_TRUE(calls.wait_all()) << "a call was never answered";

  for (auto id : adds) {
    const auto a = calls.get(id);
    EXPECT_EQ(a.count, 1);
    ASSERT_TRUE(a.ok) << a.payload;
    // Every add answers as a repo, including the six that pick the same folder.
    EXPECT_EQ(Json::parse(a.payload)["kind"], "repo");
  }
  for (auto id : removes) {
    const auto a = calls.get(id);
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(a.ok) << a.payload;
    // A successful removal answers JSON null.
    EXPECT_EQ(a.payload, "null");
  }
  EXPECT_FALSE(calls.get(unlisted).ok);

  // The file is whole and holds exactly what one serial order gives: the kept entries in
  // their order, then every added folder once, in the order the lock let the adds in.
  const auto text = read_file(state->roots_file);
  const auto listed = skills::read_roots_file(state->roots_file);
  // Writing back what was read gives exactly the file's text, so the file is whole and not a mix
  // of two writes.
  EXPECT_EQ(skills::roots_file_text(listed).value_or(""), text);
  // 8 kept, 16 added and one shared folder give 25 entries, so the six adds of the same folder
  // listed it only once.
  ASSERT_EQ(listed.size(), kept.size() + added.size() + 1) << text;
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), listed.begin())) << text;
  // The tail is compared as a set because the order of the adds depends on scheduling.
  std::set<std::string> tail(listed.begin() + static_cast<std::ptrdiff_t>(kept.size()),
                             listed.end());
  std::set<std::string> expected_tail(added.begin(), added.end());
  expected_tail.insert(same.string());
  EXPECT_EQ(tail, expected_tail);

  // Saves against one base: the first to take the lock saves, every later one conflicts
  // with the text the first wrote.
  int saved = 0;
  std::string winner;
  for (auto id : saves) {
    const auto a = calls.get(id);
    EXPECT_EQ(a.count, 1);
    ASSERT_TRUE(a.ok) << a.payload;
    const auto result = Json::parse(a.payload);
    if (result["status"] == "saved") {
      ++saved;
      // The file is read after all calls finish. Since every later save conflicted, it holds the
      // winner's text.
      winner = read_file(skill);
    }
  }
  EXPECT_EQ(saved, 1);
  for (auto id : saves) {
    const auto result = Json::parse(calls.get(id).payload);
    if (result["status"] == "conflict") {
      EXPECT_EQ(result["diskContent"], winner);
    }
  }
  // The backup holds the text from before the winning save, which is the original.
  EXPECT_EQ(read_file(skill.string() + ".bak"), original);
}

TEST_F(WriteCommands, ArgumentsAreTakenInOrderBeforeAnythingRuns) {
  const auto skill = home.path() / ".claude" / "skills" / "demo" / "SKILL.md";
  write_file(skill, "text");
  Calls calls(app);
  // Keys are taken as path, content, expectedHash. The missing content is reported even though
  // expectedHash has the wrong type.
  const auto save = calls.start("skills_save", {{"path", skill.string()}, {"expectedHash", 1}});
  // path comes before message, so its absence is reported although message is present.
  const auto commit = calls.start("skills_commit", {{"message", "m"}});
  const auto remove = calls.start("skills_remove_root", {{"path", 7}});
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.get(save).payload,
            "invalid args `content` for command `skills_save`: command skills_save missing "
            "required key content");
  EXPECT_EQ(calls.get(commit).payload,
            "invalid args `path` for command `skills_commit`: command skills_commit missing "
            "required key path");
  EXPECT_TRUE(
      calls.get(remove).payload.starts_with("invalid args `path` for command "
                                            "`skills_remove_root`: invalid type"))
      << calls.get(remove).payload;
  std::lock_guard lock(app.mutex);
  // No call passed its arguments, so no confirmation dialog was shown.
  EXPECT_TRUE(app.dialogs.empty());
}

TEST_F(WriteCommands, CommitAndAddRootThroughTheShellsDialogs) {
  const auto repo = home.path() / "repo";
  fs::create_directories(repo);
  {
    std::lock_guard lock(app.mutex);
    app.picker_answers.push_back(shell::PickedFolder{true, repo.string()});
    // A pick whose first field is false must be refused as a non-local folder.
    app.picker_answers.push_back(shell::PickedFolder{false, "https://example.com/folder"});
  }
  Calls calls(app);
  const auto added = calls.start("skills_add_root", Json::object());
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.get(added).payload,
            R"({"path":")" + repo.string() + R"(","kind":"repo","builtin":false,"exists":true})");
  const auto not_local = calls.start("skills_add_root", Json::object());
  ASSERT_TRUE(calls.wait_all());
  EXPECT_EQ(calls.get(not_local).payload, "Ruta de carpeta no válida");
  {
    std::lock_guard lock(app.mutex);
    ASSERT_EQ(app.pickers.size(), 2u);
    EXPECT_EQ(app.pickers[0].title, "Elige la carpeta de un repo con skills");
    EXPECT_EQ(app.pickers[0].parent_label, "main");
  }

  // A commit in the added repository: the plain No answer is the button in that place,
  // "Permitir hasta cerrar la app", so the second commit asks no more.
  ASSERT_TRUE(skills::run_git(repo.string(), {"init", "-q"}).has_value());
  const auto file = repo / "skills" / "demo" / "SKILL.md";
  write_file(file, "---\nname: demo\ndescription: d\n---\n");
  {
    std::lock_guard lock(app.mutex);
    app.dialog_answers.push_back({shell::MessageAnswer::Kind::No, ""});
  }
  // The message keeps its surrounding spaces. Only success and the repo-relative path are checked.
  const auto first = calls.start("skills_commit", {{"path", file.string()}, {"message", " one "}});
  ASSERT_TRUE(calls.wait_all());
  ASSERT_TRUE(calls.get(first).ok) << calls.get(first).payload;
  const auto result = Json::parse(calls.get(first).payload);
  EXPECT_EQ(result["relPath"], "skills/demo/SKILL.md");
  EXPECT_EQ(result["repo"], repo.string());

  write_file(file, "---\nname: demo\ndescription: e\n---\n");
  // No dialog answer is queued for this commit, so it succeeds only if no dialog is asked.
  const auto second = calls.start("skills_commit", {{"path", file.string()}, {"message", "two"}});
  ASSERT_TRUE(calls.wait_all());
  EXPECT_TRUE(calls.get(second).ok) << calls.get(second).payload;
  std::lock_guard lock(app.mutex);
  // A single recorded dialog confirms that the first commit's No answer covered the second.
  ASSERT_EQ(app.dialogs.size(), 1u);
  EXPECT_EQ(app.dialogs[0].title, "¿Hacer commit de este archivo?");
  EXPECT_TRUE(app.dialogs[0].warning);
  EXPECT_EQ(app.dialogs[0].parent_label, "main");
}

}  // namespace
}  // namespace vantle::app
