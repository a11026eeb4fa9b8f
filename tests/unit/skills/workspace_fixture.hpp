#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "skills/git_env.hpp"
#include "skills/ports.hpp"
#include "skills/state.hpp"

// A skills workspace on real temporary folders, with dialogs answered from a script and
// a blocking pool of plain threads.
namespace vantle::testing_support {

// Answers message dialogs and folder pickers from queues, and records what was asked.
// An empty queue answers Cancel (a closed dialog) or nothing (a cancelled picker).
class ScriptedDialogs : public skills::DialogPort {
 public:
  skills::DialogAnswer show_message(const skills::MessageDialogRequest& request) override {
    std::function<void()> during;
    skills::DialogAnswer answer;
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(request);
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      during = std::move(while_open_);
      while_open_ = nullptr;
    }
    if (during)
      during();
    return answer;
  }

  std::optional<skills::PickedLocation> pick_folder(
      const skills::FolderPickerRequest& request) override {
    std::lock_guard lock(mutex_);
    pickers_.push_back(request);
    if (picks_.empty())
      return std::nullopt;
    auto pick = picks_.front();
    picks_.pop_front();
    return pick;
  }

  void answer_label(std::string label) {
    push({skills::DialogAnswer::Kind::Label, std::move(label)});
  }
  void push(skills::DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  void pick(std::optional<skills::PickedLocation> location) {
    std::lock_guard lock(mutex_);
    if (location)
      picks_.push_back(*location);
  }
  void pick_local(const std::string& path) { pick(skills::PickedLocation{true, path}); }
  // Runs once, while the next message dialog is open.
  void while_open(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    while_open_ = std::move(action);
  }

  std::vector<skills::MessageDialogRequest> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t message_count() const { return messages().size(); }
  std::vector<skills::FolderPickerRequest> pickers() const {
    std::lock_guard lock(mutex_);
    return pickers_;
  }
  std::size_t picker_count() const { return pickers().size(); }

 private:
  mutable std::mutex mutex_;
  std::deque<skills::DialogAnswer> answers_;
  std::deque<skills::PickedLocation> picks_;
  std::function<void()> while_open_;
  std::vector<skills::MessageDialogRequest> messages_;
  std::vector<skills::FolderPickerRequest> pickers_;
};

// Every job on a thread of its own, joined when the pool goes.
class ThreadPool : public skills::BlockingPool {
 public:
  ~ThreadPool() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads)
      t.join();
  }
  void spawn_blocking(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

struct Workspace {
  Workspace() : state(skills::make_skills_state(home.str(), config.str())) {
    use_test_git_environment();
  }

  // A skill folder under the home folder's ".claude" root.
  std::filesystem::path global_skill(const std::string& name) const {
    return home.path() / ".claude" / "skills" / name;
  }

  TempDir home;
  TempDir config;
  std::shared_ptr<skills::SkillsState> state;
  ScriptedDialogs dialogs;
  ThreadPool pool;
};

}  // namespace vantle::testing_support
