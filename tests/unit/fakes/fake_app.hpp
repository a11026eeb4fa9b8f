/*
 * Fake shell::App and shell::Window for unit tests. FakeApp keeps windows by label, records calls
 * in `calls` and makes an operation fail when its name is in `failing`. Each FakeWindow records
 * through its app with its label as prefix and has its own `failing` list. Dialog and
 * folder-picker answers are queues taken from the front, and an empty queue means closed or
 * cancelled. The mutex is taken by record, get_window, add_window, the dialog and picker calls,
 * and navigate, so a task on another thread can navigate a window while the test thread reads
 * under the same lock.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

// A scriptable stand-in for the web-view shell. Every call is recorded in `calls` (in
// order, as "label.operation" or "app.operation"), and each operation can be made to fail.
namespace vantle::testing {

// Declared ahead because FakeWindow holds a FakeApp reference and its out-of-line members below
// call into the app.
class FakeApp;

class FakeWindow : public shell::Window {
 public:
  // Keeps a reference to its app, so the app must outlive every window it hands out.
  FakeWindow(FakeApp& app, std::string label) : app_(app), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  // op records the call first, then either fails or applies the change, so a failing show leaves
  // visible untouched.
  Result<void> show() override { return op("show", [&] { visible = true; }); }
  Result<void> hide() override { return op("hide", [&] { visible = false; }); }
  Result<void> unminimize() override { return op("unminimize", [&] { minimized = false; }); }
  Result<void> set_focus() override { return op("set_focus", [&] { focused = true; }); }
  // query records the call, then returns the current flag unless the name is listed as failing.
  Result<bool> is_visible() override { return query("is_visible", visible); }
  Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  Result<bool> is_focused() override { return query("is_focused", focused); }
  Result<void> navigate(const support::Url& url) override;

  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::vector<std::string> navigations;
  // Names of operations that fail ("show", "is_visible", ...).
  std::vector<std::string> failing;

 private:
  template <class F>
  Result<void> op(const char* name, F apply);
  Result<bool> query(const char* name, bool value);
  FakeApp& app_;
  std::string label_;
};

class FakeApp : public shell::App {
 public:
  // An unknown label gives nullptr rather than an error, and nothing is recorded in calls.
  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  shell::ManagedState& state() override { return managed; }
  // A folder lookup fails when its path is unset or its name is in failing. App config and data
  // share the one `config` path.
  Result<std::filesystem::path> home_dir() override { return folder("home_dir", home); }
  Result<std::filesystem::path> app_config_dir() override { return folder("app_config_dir", config); }
  Result<std::filesystem::path> app_data_dir() override { return folder("app_data_dir", config); }
  bool entry_exists(const std::filesystem::path& path) override {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }
  // Creates the parent folders, ignoring errors, then writes the text and replaces any earlier
  // content.
  void write_marker(const std::filesystem::path& path, std::string_view text) override {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  // The call is recorded before the failure check, so a refused build still shows in calls. On
  // success the window goes into the map under its label, replacing any window with that label.
  Result<std::shared_ptr<shell::Window>> build_window(shell::WindowOptions options) override {
    record("app.build_window");
    if (fails("build_window")) return fail("build_window failed");
    auto w = add_window(options.label);
    w->visible = options.visible;
    built_windows.push_back(std::move(options));
    return std::shared_ptr<shell::Window>(w);
  }
  Result<void> build_tray(shell::TrayOptions options) override {
    record("app.build_tray");
    if (fails("build_tray")) return fail("build_tray failed");
    tray = std::move(options);
    return {};
  }
  // The URL is kept even when opening fails, so tests can see that the browser was tried.
  Result<void> open_url(std::string_view url) override {
    record("app.open_url");
    opened_urls.emplace_back(url);
    if (fails("open_url")) return fail("open_url failed");
    return {};
  }
  Result<void> notify(std::string_view title, std::string_view body) override {
    record("app.notify");
    notifications.push_back({std::string(title), std::string(body)});
    if (fails("notify")) return fail("notify failed");
    return {};
  }
  // With defer_shortcut_outcome set, the callback is stored and not called. Otherwise it runs
  // before this returns, with a failure when "register_shortcut" is listed.
  void register_shortcut(const shell::Shortcut& shortcut, shell::ShortcutRegistered done) override {
    record("app.register_shortcut");
    shortcuts.push_back(shortcut);
    if (defer_shortcut_outcome) {
      shortcut_outcome = std::move(done);
      return;
    }
    if (fails("register_shortcut"))
      done(fail("shortcut refused"));
    else
      done({});
  }
  Result<void> save_window_state(std::uint32_t flags) override {
    record("app.save_window_state");
    saved_state_flags.push_back(flags);
    if (fails("save_window_state")) return fail("save failed");
    return {};
  }
  // Points into the optional, so the pointer is only good while icon keeps its value.
  const context::IconImage* window_icon() const override { return icon ? &*icon : nullptr; }
  std::string package_version() const override { return version; }
  shell::MessageAnswer show_message_dialog(const shell::MessageDialog& dialog) override {
    std::lock_guard lock(mutex);
    calls.push_back("app.show_message_dialog");
    dialogs.push_back(dialog);
    // A default-constructed answer stands for a dialog closed without a button.
    if (dialog_answers.empty()) return {};  // closed without a button
    auto answer = dialog_answers.front();
    dialog_answers.erase(dialog_answers.begin());
    return answer;
  }
  std::optional<shell::PickedFolder> pick_folder(const shell::FolderPicker& picker) override {
    std::lock_guard lock(mutex);
    calls.push_back("app.pick_folder");
    pickers.push_back(picker);
    if (picker_answers.empty()) return std::nullopt;  // cancelled
    auto answer = picker_answers.front();
    picker_answers.erase(picker_answers.begin());
    return answer;
  }
  void exit(int code) override {
    record("app.exit");
    exit_codes.push_back(code);
  }

  // Builds a window bound to this app and stores it under its label, replacing any window already
  // there.
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    std::lock_guard lock(mutex);
    auto w = std::make_shared<FakeWindow>(*this, label);
    windows[label] = w;
    return w;
  }
  // Takes the mutex itself, so callers must not already hold it.
  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Reads failing without the mutex.
  bool fails(const std::string& name) const {
    for (const auto& f : failing)
      if (f == name) return true;
    return false;
  }

  // Mutable so that const members could lock it as well.
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  shell::ManagedState managed;
  std::optional<std::filesystem::path> home = std::filesystem::path("/home/tester");
  std::optional<std::filesystem::path> config = std::filesystem::path("/home/tester/.config/app");
  std::optional<context::IconImage> icon;
  std::string version = "0.5.0";
  std::vector<std::string> failing;
  std::vector<std::string> calls;
  std::vector<shell::WindowOptions> built_windows;
  std::optional<shell::TrayOptions> tray;
  std::vector<std::string> opened_urls;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<shell::Shortcut> shortcuts;
  // When set, register_shortcut keeps its outcome in `shortcut_outcome` for the test to give.
  bool defer_shortcut_outcome = false;
  shell::ShortcutRegistered shortcut_outcome;
  std::vector<std::uint32_t> saved_state_flags;
  std::vector<int> exit_codes;
  std::vector<shell::MessageDialog> dialogs;
  std::vector<shell::MessageAnswer> dialog_answers;  // answered in order; none left: closed
  std::vector<shell::FolderPicker> pickers;
  std::vector<std::optional<shell::PickedFolder>> picker_answers;  // none left: cancelled

 private:
  Result<std::filesystem::path> folder(const char* name, const std::optional<std::filesystem::path>& p) {
    if (!p || fails(name)) return fail(std::string(name) + " lookup failed");
    return *p;
  }
};

template <class F>
Result<void> FakeWindow::op(const char* name, F apply) {
  // Records, for example, "main.show".
  app_.record(label_ + "." + name);
  for (const auto& f : failing)
    if (f == name) return fail(std::string(name) + " failed");
  apply();
  return {};
}

inline Result<bool> FakeWindow::query(const char* name, bool value) {
  app_.record(label_ + "." + name);
  for (const auto& f : failing)
    if (f == name) return fail(std::string(name) + " failed");
  return value;
}

// Records the call first, then pushes the href under the mutex, then checks for failure, so the
// address is kept even when navigation fails. The lock comes after record because record takes the
// same mutex.
inline Result<void> FakeWindow::navigate(const support::Url& url) {
  app_.record(label_ + ".navigate");
  std::lock_guard lock(app_.mutex);
  navigations.push_back(url.href());
  for (const auto& f : failing)
    if (f == "navigate") return fail("navigate failed");
  return {};
}

}  // namespace vantle::testing
