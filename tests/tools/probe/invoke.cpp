/*
 * Runs page calls read from standard input through the real access judgement and the real router
 * against fake shell apps. For each call it prints one JSON answer, together with the dialogs and
 * pickers that call opened. Each line is first judged as a call from its origin and window, and a
 * refused call gets the not-allowed message without ever reaching the router. The sequential mode
 * shares one ProbeApp and waits for each answer before it reads the next line. The concurrent mode
 * gives each line its own LineApp over a shared skills state and waits until every dispatched
 * responder has fired.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../unit/fakes/fake_app.hpp"
#include "app/router.hpp"
#include "context/app_context.hpp"
#include "context/page_table.hpp"
#include "os/process.hpp"
#include "probe/probe.hpp"
#include "shell/bridge_judge.hpp"
#include "skills/state.hpp"
#include "start_url.hpp"
#include "support/url.hpp"

// vantle-probe invoke --home DIR --config DIR: runs each input line as one page call
// through the real access list and the real router, one call at a time in one process, so that
// grants made by one line hold for the next. Dialogs and the folder picker are answered
// from the line itself; "whileDialog": [program, args...] runs while that dialog is open.
// With --concurrent every line is dispatched at once (see below).
namespace vantle::probe {
namespace {

// The call as the shell's bridge judges it, through the context's real authority.
bool admitted(const access::AccessAuthority& authority, const std::string& command,
              const std::string& origin, const std::string& window) {
  // The one window label is passed as both the window and the webview, and the caller document
  // fills both document arguments.
  const auto document = caller_document(origin);
  return shell::judge_call(authority, command, window, window, document, document).has_value();
}

using shell::not_allowed_message;

// buttons keeps the fixed order yes, no, cancel. Callers hold app.mutex while the recorded dialogs
// are read.
Json dialogs_shown(const vantle::testing::FakeApp& app) {
  Json dialogs = Json::array();
  for (const auto& d : app.dialogs) {
    dialogs.push_back(Json{{"title", d.title},
                           {"message", d.message},
                           {"buttons", Json::array({d.yes_label, d.no_label, d.cancel_label})},
                           {"kind", d.warning ? "warning" : "info"}});
  }
  return dialogs;
}

Json pickers_shown(const vantle::testing::FakeApp& app) {
  Json pickers = Json::array();
  for (const auto& p : app.pickers)
    pickers.push_back(Json{{"title", p.title}});
  return pickers;
}

// The fake shell, which also runs a line's "whileDialog" program to its end while that
// line's dialog or picker is open, before the scripted answer is given.
class ProbeApp : public vantle::testing::FakeApp {
 public:
  // The line's program runs before FakeApp gives the scripted answer.
  shell::MessageAnswer show_message_dialog(const shell::MessageDialog& dialog) override {
    run_while_open();
    return FakeApp::show_message_dialog(dialog);
  }
  std::optional<shell::PickedFolder> pick_folder(const shell::FolderPicker& picker) override {
    run_while_open();
    return FakeApp::pick_folder(picker);
  }
  // Guarded by the inherited mutex. It is emptied on its first use, so a second dialog in the same
  // call runs nothing.
  std::vector<std::string> while_open;  // program and arguments; runs once

 private:
  void run_while_open() {
    std::vector<std::string> argv;
    {
      std::lock_guard lock(mutex);
      // Swapping under the lock takes the arguments out and leaves the list empty. The process
      // then runs after the lock is released, so the mutex is not held for the program's whole
      // run.
      argv.swap(while_open);
    }
    if (argv.empty())
      return;
    // A bare name is looked up on PATH, while a name containing a slash is used as given; a failed
    // lookup and the run's result are both ignored.
    auto program = argv.front().find('/') == std::string::npos ? os::find_in_path(argv.front())
                                                                : Result<std::string>(argv.front());
    if (program)
      (void)os::run_process(*program, std::vector<std::string>(argv.begin() + 1, argv.end()));
  }
};

Json run_line(ProbeApp& app, const access::AccessAuthority& authority,
              const nlohmann::json& line) {
  // Any line that is not an object with a string command gets a probeError and never reaches the
  // router.
  if (!line.is_object() || !line.contains("command") || !line["command"].is_string()) {
    return Json{{"probeError", "a line needs a \"command\" string"}};
  }
  const std::string command = line["command"].get<std::string>();
  const std::string origin = line.value("origin", std::string(build::PRODUCTION_URL));
  const std::string window = line.value("window", std::string("main"));

  {
    // The previous line's answers and records are cleared before this line's answers are queued,
    // so leftovers cannot carry over into this call.
    std::lock_guard lock(app.mutex);
    app.dialogs.clear();
    app.pickers.clear();
    app.dialog_answers.clear();
    app.picker_answers.clear();
    // A dialog text other than "close" is queued as a label answer; "close" or a missing dialog
    // queues nothing.
    if (auto it = line.find("dialog"); it != line.end() && it->is_string() && *it != "close") {
      app.dialog_answers.push_back({shell::MessageAnswer::Kind::Label, it->get<std::string>()});
    }
    app.while_open.clear();
    if (auto it = line.find("whileDialog"); it != line.end() && it->is_array()) {
      for (const auto& arg : *it) {
        if (arg.is_string())
          app.while_open.push_back(arg.get<std::string>());
      }
    }
    if (auto it = line.find("pick"); it != line.end() && it->is_string()) {
      app.picker_answers.push_back(shell::PickedFolder{true, it->get<std::string>()});
    }
  }

  Json out = Json::object();
  if (!admitted(authority, command, origin, window)) {
    out["err"] = not_allowed_message(command);
  } else {
    // The promise is shared with the responder so the answer can arrive on another thread.
    // future.get blocks until it does, which keeps the lines strictly one after another.
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answered->get_future();
    shell::Invocation invocation;
    invocation.command = command;
    invocation.args = line.value("args", nlohmann::json::object());
    invocation.responder =
        std::make_shared<shell::Responder>([answered](bool ok, std::string payload) {
          answered->set_value({ok, std::move(payload)});
        });
    invocation.app = &app;
    invocation.window_label = window;
    invocation.webview_label = window;
    // A command the router does not dispatch is answered by answer_not_found instead.
    if (!app::dispatch_command(invocation))
      app::answer_not_found(invocation);
    auto [ok, payload] = future.get();
    // A successful payload is JSON text and is embedded as parsed JSON; a failure payload stays a
    // plain string.
    if (ok) {
      out["ok"] = Json::parse(payload);
    } else {
      out["err"] = payload;
    }
  }
  // Dialogs and pickers are read after the answer arrives, so they include everything the call
  // opened.
  std::lock_guard lock(app.mutex);
  out["dialogs"] = dialogs_shown(app);
  out["pickers"] = pickers_shown(app);
  return out;
}

// With --concurrent: each line's dialogs and picker are its own (the workspace state is
// shared), and stay open for the line's "dialogAfterMs" before they answer.
class LineApp : public vantle::testing::FakeApp {
 public:
  // The delay holds each dialog or picker open before FakeApp answers, so calls overlap while one
  // of them waits.
  explicit LineApp(int open_ms) : open_ms_(open_ms) {}
  shell::MessageAnswer show_message_dialog(const shell::MessageDialog& dialog) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(open_ms_));
    return FakeApp::show_message_dialog(dialog);
  }
  std::optional<shell::PickedFolder> pick_folder(const shell::FolderPicker& picker) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(open_ms_));
    return FakeApp::pick_folder(picker);
  }

 private:
  int open_ms_;
};

// Every input line is dispatched at once through the router and the run time; each answer is
// printed as it arrives, as {"line": N, ...} with N the input line's number from 1.
int run_concurrent(const std::string& home, const std::string& config,
                   const access::AccessAuthority& authority) {
  // One skills state serves every line's app, so concurrent calls act on the same workspace.
  auto state = skills::make_skills_state(home, config);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t pending = 0;
  // The mutex is held only around the write, so answers coming from different threads never
  // interleave. The answer's keys are added after "line".
  auto print = [&](int number, Json answer) {
    Json out{{"line", number}};
    for (auto& [key, value] : answer.items())
      out[key] = std::move(value);
    std::lock_guard lock(mutex);
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
  };

  std::vector<std::pair<int, nlohmann::json>> lines;
  std::string text;
  // All of standard input is read before any dispatch. Empty lines are skipped but still counted,
  // so N matches the input line; parsing without exceptions marks bad JSON as discarded.
  for (int number = 1; std::getline(std::cin, text); ++number) {
    if (!text.empty())
      lines.emplace_back(number, nlohmann::json::parse(text, nullptr, false));
  }
  // unique_ptr keeps each app at a fixed address as the vector grows. The vector outlives the wait
  // below, so the app pointer a responder captures stays valid.
  std::vector<std::unique_ptr<LineApp>> apps;
  for (auto& [number, line] : lines) {
    if (line.is_discarded() || !line.is_object() || !line.contains("command") ||
        !line["command"].is_string()) {
      print(number,
            Json{{"probeError", line.is_discarded() ? "input line is not JSON"
                                                    : "a line needs a \"command\" string"}});
      continue;
    }
    const std::string command = line["command"].get<std::string>();
    const std::string origin = line.value("origin", std::string(build::PRODUCTION_URL));
    const std::string window = line.value("window", std::string("main"));
    if (!admitted(authority, command, origin, window)) {
      print(number, Json{{"err", not_allowed_message(command)},
                         {"dialogs", Json::array()},
                         {"pickers", Json::array()}});
      continue;
    }
    // Negative delays are clamped to zero.
    const auto open_ms = line.value("dialogAfterMs", 0);
    auto& app = *apps.emplace_back(std::make_unique<LineApp>(open_ms > 0 ? open_ms : 0));
    app.add_window("main");
    app.home = home;
    app.config = config;
    app.managed.manage(state);
    if (auto it = line.find("dialog"); it != line.end() && it->is_string() && *it != "close")
      app.dialog_answers.push_back({shell::MessageAnswer::Kind::Label, it->get<std::string>()});
    if (auto it = line.find("pick"); it != line.end() && it->is_string())
      app.picker_answers.push_back(shell::PickedFolder{true, it->get<std::string>()});

    shell::Invocation invocation;
    invocation.command = command;
    invocation.args = line.value("args", nlohmann::json::object());
    invocation.responder = std::make_shared<shell::Responder>(
        [&, number = number, app = &app](bool ok, std::string payload) {
          Json out = Json::object();
          if (ok) {
            out["ok"] = Json::parse(payload);
          } else {
            out["err"] = payload;
          }
          {
            std::lock_guard lock(app->mutex);
            out["dialogs"] = dialogs_shown(*app);
            out["pickers"] = pickers_shown(*app);
          }
          print(number, std::move(out));
          std::lock_guard lock(mutex);
          --pending;
          changed.notify_all();
        });
    invocation.app = &app;
    invocation.window_label = window;
    invocation.webview_label = window;
    {
      // pending is raised before dispatch, so a responder that fires at once cannot wrap the
      // unsigned count below zero or end the wait early.
      std::lock_guard lock(mutex);
      ++pending;
    }
    if (!app::dispatch_command(invocation))
      app::answer_not_found(invocation);
  }
  // Waits only for dispatched calls; malformed and refused lines were printed directly and never
  // counted.
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return pending == 0; });
  return 0;
}

}  // namespace

int invoke_main(int argc, char** argv) {
  std::string home, config;
  bool concurrent = false;
  // Unknown flags are ignored, and so is a --home or --config that has no value after it.
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--concurrent") {
      concurrent = true;
    } else if (flag == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (flag == "--config" && i + 1 < argc) {
      config = argv[++i];
    }
  }
  // A usage error returns 2, while a failed context build returns 1.
  if (home.empty() || config.empty()) {
    std::cerr << "usage: vantle-probe invoke [--concurrent] --home DIR --config DIR\n";
    return 2;
  }
  auto context = context::build_app_context(context::builtin_page_table());
  if (!context) {
    std::cerr << "vantle-probe: " << context.error() << '\n';
    return 1;
  }
  if (concurrent)
    return run_concurrent(home, config, context->access);
  ProbeApp app;
  app.add_window("main");
  app.home = home;
  app.config = config;
  app.managed.manage(skills::make_skills_state(home, config));
  return for_each_line(
      [&](const nlohmann::json& line) { return run_line(app, context->access, line); });
}

}  // namespace vantle::probe
