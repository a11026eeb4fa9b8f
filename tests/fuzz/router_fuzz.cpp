// The nine command bodies through the router, with the arguments a page could send: every
// call is answered exactly once, and its task lets go of the call afterwards.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/router.hpp"
#include "fakes/fake_app.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge_judge.hpp"
#include "skills/state.hpp"

namespace {

constexpr const char* COMMANDS[] = {
    "skills_roots",       "skills_list",        "skills_read",
    "skills_save",        "skills_commit",      "skills_add_root",
    "skills_remove_root", "skills_check_paths", "skills_repo_packages",
};
constexpr std::size_t COMMAND_COUNT = sizeof(COMMANDS) / sizeof(COMMANDS[0]);

// Far beyond any answer on an idle tree; the fuzzer's own -timeout ends a stuck run first.
constexpr auto ANSWER_WAIT = std::chrono::seconds(30);

const char SKILL_TEXT[] = "---\nname: a\ndescription: d\n---\nbody\n";

struct Workspace {
  vantle::fuzz::Scratch scratch;
  vantle::testing::FakeApp app;
  std::shared_ptr<vantle::skills::SkillsState> state;

  Workspace() {
    app.home = scratch.path("home");
    app.config = scratch.path("config");
    app.add_window("main");
    state = vantle::skills::make_skills_state(scratch.path("home"), scratch.path("config"));
    app.managed.manage(state);
    scratch.mkdir("repo/.git");
  }

  // The same tree before every call, whatever the last one saved or removed.
  void reset() {
    scratch.write("home/.claude/skills/a/SKILL.md", SKILL_TEXT);
    scratch.write("home/.claude/skills/a/notes.md", "notes\n");
    scratch.write("repo/skills/b/SKILL.md", SKILL_TEXT);
    scratch.write("repo/package.json", R"({"name":"repo","version":"1.0.0"})");
    FUZZ_CHECK(vantle::skills::write_roots_file(state->roots_file, {scratch.path("repo")}));
    std::lock_guard lock(app.mutex);
    app.dialog_answers.clear();
    app.picker_answers.clear();
    app.calls.clear();
    app.dialogs.clear();
    app.pickers.clear();
  }
};

// "~/" at the start of a string argument stands for the scratch folder, so that inputs can
// name the tree's files.
void expand_paths(nlohmann::json& args, const std::string& root) {
  const auto expand = [&](nlohmann::json& value) {
    if (value.is_string()) {
      auto& s = value.get_ref<std::string&>();
      if (s.starts_with("~/"))
        s = root + s.substr(1);
    }
  };
  if (!args.is_object())
    return;
  for (auto& [key, value] : args.items()) {
    expand(value);
    if (value.is_array()) {
      for (auto& item : value)
        expand(item);
    }
  }
}

struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  int answers = 0;
};

}  // namespace

// Byte 0: the command (low bits) and whether the user allows what a dialog asks (high bit).
// The rest is the call's `args` JSON, taken through the bridge's own message reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace ws;
  if (size == 0)
    return 0;
  const char* command = COMMANDS[(data[0] & 0x0f) % COMMAND_COUNT];
  const bool consent = (data[0] & 0x80) != 0;
  const auto args_text = vantle::fuzz::as_text(data + 1, size - 1);
  const std::string message = std::string(R"({"url":"https://app.vantle.com/","command":")") +
                              command + R"(","args":)" + std::string(args_text) + "}";
  auto request = vantle::shell::parse_bridge_request(message);
  if (!request || request->command != command)
    return 0;

  ws.reset();
  if (consent) {
    std::lock_guard lock(ws.app.mutex);
    for (int i = 0; i < 4; ++i)
      ws.app.dialog_answers.push_back({vantle::shell::MessageAnswer::Kind::Yes, {}});
    ws.app.picker_answers.push_back(vantle::shell::PickedFolder{true, ws.scratch.path("repo")});
  }

  vantle::shell::Invocation invocation;
  invocation.command = command;
  invocation.args = std::move(request->args);
  expand_paths(invocation.args, ws.scratch.root());
  auto tally = std::make_shared<Tally>();
  auto responder = std::make_shared<vantle::shell::Responder>([tally](bool, std::string) {
    std::lock_guard lock(tally->mutex);
    ++tally->answers;
    tally->changed.notify_all();
  });
  invocation.responder = responder;
  invocation.app = &ws.app;
  invocation.window_label = "main";
  invocation.webview_label = "main";

  FUZZ_CHECK(vantle::app::dispatch_command(invocation));
  {
    std::unique_lock lock(tally->mutex);
    FUZZ_CHECK(tally->changed.wait_for(lock, ANSWER_WAIT, [&] { return tally->answers > 0; }));
  }
  // The task drops its share of the call when it ends; only then is the count final.
  const auto deadline = std::chrono::steady_clock::now() + ANSWER_WAIT;
  while (responder.use_count() > 1) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  std::lock_guard lock(tally->mutex);
  FUZZ_CHECK(tally->answers == 1);
  FUZZ_CHECK(responder->answered());
  return 0;
}
