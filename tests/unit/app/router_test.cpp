/*
 * Tests the command router for the skills commands. It checks that each command reaches its own
 * handler, that names the router does not know are left to the shell, and that argument and state
 * errors come back with exact messages. It also checks that every call is answered exactly once,
 * even when many run together. The Router fixture sets up a fake app with a managed skills state
 * over a temporary tree holding one skill, and Answers records each call's first answer by call id
 * so tests can wait on it. BlockedWrites adds apps whose confirmation dialogs block until the test
 * closes them, and checks that reads still answer while saves wait.
 */
#include "app/router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../skills/temp_tree.hpp"
#include "app/command_args.hpp"
#include "app/shell_ports.hpp"
#include "fakes/fake_app.hpp"
#include "skills/read.hpp"
#include "skills/state.hpp"
#include "support/sha256.hpp"

namespace vantle::app {
namespace {

using Json = nlohmann::json;

// Collects the answers of many calls and lets a test wait until each has one.
class Answers {
 public:
  // count goes up each time the responder fires, while ok and payload keep only the first answer,
  // so a test can catch a call answered twice.
  struct Answer {
    int count = 0;
    bool ok = false;
    std::string payload;
  };

  // The slot for `id` is created before any responder can fire. Ids may skip, and resize fills the
  // gaps with empty Answers. The callback captures `this`, so Answers must outlive every responder
  // it hands out.
  std::shared_ptr<shell::Responder> responder(std::size_t id) {
    {
      std::lock_guard lock(mutex_);
      if (answers_.size() <= id)
        answers_.resize(id + 1);
    }
    return std::make_shared<shell::Responder>([this, id](bool ok, std::string payload) {
      std::lock_guard lock(mutex_);
      auto& a = answers_[id];
      // Only the first answer is stored and counted in answered_. Later ones only raise count,
      // which tests then expect to be 1.
      if (a.count++ == 0) {
        a.ok = ok;
        a.payload = std::move(payload);
        ++answered_;
      }
      // Notifies even on a repeat answer, so any waiter re-checks its condition.
      changed_.notify_all();
    });
  }

  // Waits until `n` calls have answered; false when that takes unreasonably long.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // answered_ counts distinct ids answered, not answers, so wait_for(next_) holds once as many
    // ids have answered as were handed out.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return answered_ >= n; });
  }

  Answer get(std::size_t id) {
    std::lock_guard lock(mutex_);
    // at() throws for an id that never got a responder.
    return answers_.at(id);
  }

  // Waits until call `id` has answered; false when that takes unreasonably long.
  bool wait_one(std::size_t id) {
    std::unique_lock lock(mutex_);
    // The predicate also uses at(), so waiting on an id with no responder throws instead of timing
    // out.
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return answers_.at(id).count > 0; });
  }

  std::size_t answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  std::size_t answered_ = 0;
};

class Router : public ::testing::Test {
 protected:
  Router() {
    // The window label "main" matches the window and webview labels that invocation() puts on
    // every call.
    app_.add_window("main");
    app_.managed.manage(skills::make_skills_state(tree_.path("home"), tree_.path("config")));
    // skill_ keeps the path returned for the one skill file, which later tests pass as `path`.
    skill_ = tree_.write("home/.claude/skills/a/SKILL.md", "---\nname: a\ndescription: d\n---\n");
  }

  // Builds a call but does not dispatch it, so tests can change its app first or dispatch it by
  // hand.
  shell::Invocation invocation(const std::string& command, Json args, std::size_t id) {
    shell::Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    inv.responder = answers_.responder(id);
    inv.app = &app_;
    inv.window_label = "main";
    inv.webview_label = "main";
    return inv;
  }

  // Dispatches one call and waits for its answer.
  Answers::Answer call(const std::string& command, Json args = Json::object()) {
    // next_ grows before the wait, so wait_for(next_) needs this call and every earlier one to
    // have answered.
    const std::size_t id = next_++;
    auto inv = invocation(command, std::move(args), id);
    // dispatch_command returns true when the router takes the command. A false here means the name
    // was not recognised.
    EXPECT_TRUE(dispatch_command(inv)) << command;
    EXPECT_TRUE(answers_.wait_for(next_)) << command << " was never answered";
    return answers_.get(id);
  }

  test::TempTree tree_;
  vantle::testing::FakeApp app_;
  Answers answers_;
  std::size_t next_ = 0;
  std::string skill_;
};

// For example, missing("skills_read", "path") gives "invalid args `path` for command
// `skills_read`: command skills_read missing required key path".
std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

// skills_list, skills_read and skills_save are all eleven characters long. Each must reach its own
// handler: list answers an array, read and save both fail on their own missing `path`, and roots
// answers the skills folder under home first.
TEST_F(Router, SameLengthNamesReachTheirOwnBodies) {
  const auto list = call("skills_list");
  ASSERT_TRUE(list.ok) << list.payload;
  EXPECT_EQ(Json::parse(list.payload).size(), 2u);
  const auto read = call("skills_read");
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.payload, missing("skills_read", "path"));
  const auto save = call("skills_save");
  EXPECT_FALSE(save.ok);
  EXPECT_EQ(save.payload, missing("skills_save", "path"));
  const auto roots = call("skills_roots");
  ASSERT_TRUE(roots.ok) << roots.payload;
  EXPECT_EQ(Json::parse(roots.payload)[0]["path"], tree_.path("home/.claude/skills"));
}

TEST_F(Router, ReadAnswersWhatTheWorkspaceReads) {
  const auto read = call("skills_read", {{"path", skill_}});
  ASSERT_TRUE(read.ok) << read.payload;
  auto state = app_.managed.get<skills::SkillsState>();
  // The router's payload is exactly the dump of what skills_read returns for the same state and
  // path, with no wrapping.
  EXPECT_EQ(read.payload, skills::skills_read(*state, skill_)->dump());
  const auto refused = call("skills_read", {{"path", "relative/SKILL.md"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "La ruta tiene que ser absoluta");
}

TEST_F(Router, NamesOutsideTheTableAreLeftToTheShell) {
  // Each name differs from a known command by case, surrounding space, one character too few or
  // too many, a dash, or a trailing NUL. The last entry holds twelve characters, so matching must
  // compare the whole length.
  const std::vector<std::string> names = {"skills_List",
                                          "Skills_list",
                                          "skills_list ",
                                          " skills_list",
                                          "skills_lis",
                                          "skills_listt",
                                          "skills_rootz",
                                          "skills-list",
                                          "",
                                          "skills_",
                                          std::string("skills_list\0", 12)};
  for (const auto& name : names) {
    auto inv = invocation(name, Json::object(), next_++);
    EXPECT_FALSE(dispatch_command(inv)) << name;
    // The router neither answered nor took the call, so the one answer must come from
    // answer_not_found.
    EXPECT_FALSE(inv.responder->answered()) << name;
    EXPECT_FALSE(is_command(name)) << name;
    answer_not_found(inv);
    const auto answer = answers_.get(next_ - 1);
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.ok);
    // The name is pasted as given, so the NUL-carrying name yields a message that carries the NUL
    // too.
    EXPECT_EQ(answer.payload, "Command " + name + " not found");
  }
}

TEST_F(Router, ArgumentErrorsNameTheKeyAndTheCommand) {
  struct Case {
    const char* command;
    Json args;
    std::string message;
  };
  // Prefix shared by the type errors on skills_read's `path`. The cases show that a null args
  // value counts as missing keys, that keys are case-sensitive, and that the message names the
  // JSON type found.
  const std::string p = "invalid args `path` for command `skills_read`: ";
  const std::vector<Case> cases = {
      {"skills_read", Json::object(), missing("skills_read", "path")},
      {"skills_read", Json(nullptr), missing("skills_read", "path")},
      {"skills_read", {{"Path", skill_}}, missing("skills_read", "path")},
      {"skills_read", {{"path", 5}}, p + "invalid type: integer `5`, expected a string"},
      {"skills_read", {{"path", -5}}, p + "invalid type: integer `-5`, expected a string"},
      {"skills_read", {{"path", 1.5}}, p + "invalid type: floating point `1.5`, expected a string"},
      {"skills_read", {{"path", nullptr}}, p + "invalid type: null, expected a string"},
      {"skills_read", {{"path", true}}, p + "invalid type: boolean `true`, expected a string"},
      {"skills_read",
       {{"path", Json::array({skill_})}},
       p + "invalid type: sequence, expected a string"},
      {"skills_read", {{"path", Json::object()}}, p + "invalid type: map, expected a string"},
      {"skills_repo_packages", Json::object(), missing("skills_repo_packages", "path")},
      {"skills_remove_root", Json::object(), missing("skills_remove_root", "path")},
      // The first argument that cannot be taken ends the body; later ones are not read.
      {"skills_check_paths", {{"refs", 5}}, missing("skills_check_paths", "path")},
      {"skills_check_paths",
       {{"path", 5}},
       "invalid args `path` for command `skills_check_paths`: invalid type: integer `5`, expected "
       "a string"},
      {"skills_check_paths", {{"path", skill_}}, missing("skills_check_paths", "refs")},
      {"skills_check_paths",
       {{"path", skill_}, {"refs", "a.md"}},
       "invalid args `refs` for command `skills_check_paths`: invalid type: string \"a.md\", "
       "expected a sequence"},
      {"skills_check_paths",
       {{"path", skill_}, {"refs", {"a.md", 1}}},
       "invalid args `refs` for command `skills_check_paths`: invalid type: integer `1`, expected "
       "a string"},
      {"skills_save", {{"content", "x"}, {"expectedHash", "h"}}, missing("skills_save", "path")},
      {"skills_save", {{"path", skill_}, {"expectedHash", "h"}}, missing("skills_save", "content")},
      {"skills_save", {{"path", skill_}, {"content", "x"}}, missing("skills_save", "expectedHash")},
      {"skills_commit", {{"path", skill_}}, missing("skills_commit", "message")},
  };
  // Each case goes through call(), so ids stay sequential and every answer is awaited before the
  // next case.
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.payload, c.message) << c.command << " " << c.args.dump();
  }
  // A reference list given as an array answers the check.
  const auto checked = call("skills_check_paths", {{"path", skill_}, {"refs", Json::array()}});
  // An empty reference list is valid and answers an empty JSON array.
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.payload, "[]");
}

// `bare` manages no state. Every call supplies path and refs, so the failure comes from the state
// lookup, whose message names the field `state` and the command.
TEST_F(Router, MissingStateIsTheBridgesMessage) {
  vantle::testing::FakeApp bare;
  for (const std::string command :
       {"skills_list", "skills_roots", "skills_read", "skills_check_paths", "skills_repo_packages",
        "skills_remove_root"}) {
    auto inv = invocation(command, {{"path", skill_}, {"refs", Json::array()}}, next_++);
    inv.app = &bare;
    ASSERT_TRUE(dispatch_command(inv));
    ASSERT_TRUE(answers_.wait_for(next_));
    const auto answer = answers_.get(next_ - 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.payload.starts_with("state not managed for field `state` on command `" +
                                           command + "`"))
        << answer.payload;
  }
}

TEST_F(Router, EveryCommandAnswersEveryCallOnceAlsoTogether) {
  // Lists the repo folder as a root, and makes it a git folder with a package.json, so check_paths
  // and repo_packages have something real to work on.
  ASSERT_TRUE(skills::write_roots_file(app_.managed.get<skills::SkillsState>()->roots_file,
                                       {tree_.path("repo")}));
  tree_.mkdir("repo/.git");
  tree_.write("repo/package.json", R"({"name":"r","version":"1"})");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"skills_list", Json::object()},
      {"skills_roots", Json::object()},
      {"skills_read", {{"path", skill_}}},
      {"skills_read", Json::object()},
      {"skills_check_paths",
       {{"path", tree_.path("repo/package.json")}, {"refs", {"package.json"}}}},
      {"skills_repo_packages", {{"path", tree_.path("repo/package.json")}}},
      {"skills_save", {{"path", skill_}, {"content", "x"}, {"expectedHash", "h"}}},
      {"skills_commit", {{"path", skill_}, {"message", "m"}}},
      {"skills_add_root", Json::object()},
      // A folder the file does not hold, so that no call changes what the others see.
      {"skills_remove_root", {{"path", tree_.path("not-listed")}}},
  };
  constexpr int ROUNDS = 25;
  // Ids from `first` on belong to this test, laid out round by round in the order of `calls`.
  std::size_t first = next_;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const auto& [command, args] : calls) {
      auto inv = invocation(command, args, next_++);
      // Nothing waits between dispatches, so all 250 calls can run alongside each other.
      ASSERT_TRUE(dispatch_command(inv));
    }
  }
  ASSERT_TRUE(answers_.wait_for(next_)) << "some call was never answered";
  for (std::size_t id = first; id < next_; ++id) {
    const auto answer = answers_.get(id);
    // (id - first) % calls.size() maps an id back to its command. For example, id first + 23 gives
    // 23 % 10 = 3, the read with empty args.
    EXPECT_EQ(answer.count, 1) << calls[(id - first) % calls.size()].first;
  }
  // Calls of one command answer alike, whatever ran beside them.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Round 0 is the reference. The same command in round r sits at first + r * 10 + i.
    const auto reference = answers_.get(first + i);
    for (int round = 1; round < ROUNDS; ++round) {
      const auto answer = answers_.get(first + round * calls.size() + i);
      EXPECT_EQ(answer.ok, reference.ok) << calls[i].first;
      EXPECT_EQ(answer.payload, reference.payload) << calls[i].first;
    }
  }
}

// Confirmation dialogs that all stay open until the test closes them; each then answers the
// first button.
class DialogGate {
 public:
  // Counts one open dialog, then blocks until close_all. closed_ is never reset, so after
  // close_all every later dialog returns at once.
  void wait_open() {
    std::unique_lock lock(mutex_);
    ++open_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_; });
  }
  // False when fewer than `n` dialogs are open after a long time.
  bool wait_until_open(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ >= n; });
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Counts every dialog that has opened, including those already closed.
  int open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 0;
  bool closed_ = false;
};

class GatedApp : public vantle::testing::FakeApp {
 public:
  explicit GatedApp(DialogGate& gate) : gate_(gate) {}
  // The base call records the dialog, so tests can still inspect it, before the gate blocks.
  shell::MessageAnswer show_message_dialog(const shell::MessageDialog& dialog) override {
    FakeApp::show_message_dialog(dialog);
    gate_.wait_open();
    return {shell::MessageAnswer::Kind::Yes, ""};
  }

 private:
  DialogGate& gate_;
};

// More calls than the run time has task workers.
int more_than_workers() {
  // hardware_concurrency may return 0, hence the floor of 2. For example, 8 hardware threads give
  // 10.
  return static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 2;
}

class BlockedWrites : public Router {
 protected:
  // Nothing may outlive the apps its call points to, also when a check failed.
  ~BlockedWrites() override {
    // The gate must close first: waiting first would stall on dialogs that never return. Waiting
    // then makes sure no call still touches apps_ or app_ when they are destroyed.
    gate_.close_all();
    answers_.wait_for(next_);
  }

  // A save of a new text into a skill of its own under `home`, for `app`.
  std::size_t start_save(GatedApp& app, const std::string& home, int n) {
    // Each skill has its own name and folder, so no save conflicts with another.
    const std::string original = "---\nname: s" + std::to_string(n) + "\ndescription: d\n---\n";
    const auto file = tree_.write(home + "/.claude/skills/s" + std::to_string(n) + "/SKILL.md",
                                  original);
    const std::size_t id = next_++;
    // expectedHash is the hash of the text on disk, so the save passes its conflict check and
    // reaches its confirmation dialog. Returns without waiting.
    auto inv = invocation("skills_save",
                          {{"path", file},
                           {"content", original + "nuevo\n"},
                           {"expectedHash", support::sha256_hex(original)}},
                          id);
    inv.app = &app;
    EXPECT_TRUE(dispatch_command(inv));
    return id;
  }

  GatedApp& gated_app(const std::string& name) {
    // Each app lives behind a unique_ptr, so the returned reference stays valid when apps_ grows.
    auto& app = *apps_.emplace_back(std::make_unique<GatedApp>(gate_));
    app.add_window("main");
    app.managed.manage(skills::make_skills_state(tree_.path(name), tree_.path(name + "-config")));
    return app;
  }

  // Answers a read on `app` while every save waits; then lets the saves finish and checks
  // that each was answered once, as saved.
  void expect_read_answered_then_saves(vantle::testing::FakeApp& app,
                                       const std::vector<std::size_t>& saves) {
    // Snapshot taken before the read, so the later check can tell whether any save answered
    // meanwhile.
    const std::size_t before = answers_.answered();
    const std::size_t roots = next_++;
    auto inv = invocation("skills_roots", Json::object(), roots);
    inv.app = &app;
    ASSERT_TRUE(dispatch_command(inv));
    EXPECT_TRUE(answers_.wait_one(roots)) << "a read waited behind the open dialogs";
    EXPECT_TRUE(answers_.get(roots).ok) << answers_.get(roots).payload;
    // Exactly one more answer, the read's, shows that every save is still held at its dialog.
    EXPECT_EQ(answers_.answered(), before + 1) << "a save was answered with its dialog open";

    // Closing the gate lets every held dialog answer Yes, so each save can finish.
    gate_.close_all();
    for (const auto id : saves) {
      ASSERT_TRUE(answers_.wait_one(id)) << "save " << id << " was never answered";
      const auto answer = answers_.get(id);
      EXPECT_EQ(answer.count, 1);
      ASSERT_TRUE(answer.ok) << answer.payload;
      EXPECT_EQ(Json::parse(answer.payload)["status"], "saved");
    }
  }

  DialogGate gate_;
  std::vector<std::unique_ptr<GatedApp>> apps_;
};

TEST_F(BlockedWrites, SavesWithTheirDialogsOpenLeaveReadsAnswered) {
  // One workspace each, so that every save has its dialog open at once.
  const int saves = more_than_workers();
  std::vector<std::size_t> ids;
  for (int i = 0; i < saves; ++i) {
    const std::string home = "home-" + std::to_string(i);
    ids.push_back(start_save(gated_app(home), home, i));
  }
  EXPECT_TRUE(gate_.wait_until_open(saves)) << gate_.open() << " of " << saves << " dialogs open";
  // The read goes to the fixture's ungated app, whose state none of the saves touch.
  expect_read_answered_then_saves(app_, ids);
}

TEST_F(BlockedWrites, WritesQueuedBehindOneOpenDialogLeaveReadsAnswered) {
  // One workspace: the first save holds the write lock with its dialog open, and the other
  // saves and removals of a root wait for the lock.
  auto& app = gated_app("shared");
  std::vector<std::size_t> saves, removals;
  // Each round queues one save and one removal of a folder the roots file does not list.
  for (int i = 0; i < more_than_workers(); ++i) {
    saves.push_back(start_save(app, "shared", i));
    const std::size_t id = next_++;
    auto inv = invocation("skills_remove_root", {{"path", tree_.path("not-listed")}}, id);
    inv.app = &app;
    ASSERT_TRUE(dispatch_command(inv));
    removals.push_back(id);
  }
  // Only the first save can hold the lock, so only one dialog is expected open before the read.
  ASSERT_TRUE(gate_.wait_until_open(1));
  // The read is on the same app as the waiting writes, so it must not need their write lock.
  expect_read_answered_then_saves(app, saves);
  for (const auto id : removals) {
    ASSERT_TRUE(answers_.wait_one(id));
    EXPECT_EQ(answers_.get(id).count, 1);
    EXPECT_EQ(answers_.get(id).payload,
              "Esa carpeta no está en la lista (las globales no se pueden quitar)");
  }
  // Once the gate is closed, each queued save opens its dialog in turn and passes at once, so all
  // of them are counted.
  EXPECT_EQ(gate_.open(), more_than_workers());
}

TEST(ShellPorts, DialogsAndPickerReachTheApp) {
  vantle::testing::FakeApp app;
  app.dialog_answers.push_back({shell::MessageAnswer::Kind::Label, "Permitir"});
  app.picker_answers.push_back(shell::PickedFolder{true, "/work/repo"});
  // ShellDialogs takes its answers from the app's queued dialog and picker answers, one per
  // request.
  ShellDialogs dialogs(app);
  const auto answer = dialogs.show_message(
      {"T", "M", true, "Permitir", "Permitir hasta cerrar la app", "Cancelar", "main"});
  EXPECT_EQ(answer.kind, skills::DialogAnswer::Kind::Label);
  EXPECT_EQ(answer.label, "Permitir");
  ASSERT_EQ(app.dialogs.size(), 1u);
  EXPECT_EQ(app.dialogs[0].title, "T");
  EXPECT_EQ(app.dialogs[0].message, "M");
  EXPECT_EQ(app.dialogs[0].no_label, "Permitir hasta cerrar la app");
  EXPECT_EQ(app.dialogs[0].parent_label, "main");
  // With no answer left in the queue, the dialog counts as closed and maps to Cancel.
  EXPECT_EQ(dialogs.show_message({}).kind, skills::DialogAnswer::Kind::Cancel);  // closed
  const auto picked = dialogs.pick_folder({"Elige", "main"});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->text, "/work/repo");
  EXPECT_EQ(app.pickers.at(0).title, "Elige");
  // The second pick finds the picker queue empty and yields no folder.
  EXPECT_FALSE(dialogs.pick_folder({"Elige", "main"}));

  CallingThreadPool pool;
  // run_blocking returns the job's own value when run on this pool.
  EXPECT_EQ(skills::run_blocking(pool, [] { return 42; }), 42);
}

}  // namespace
}  // namespace vantle::app
