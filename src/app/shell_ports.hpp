#pragma once

#include "shell/app.hpp"
#include "skills/ports.hpp"

// The skills workspace reaches native dialogs and the blocking pool through its own two
// ports; these adapt the shell's application handle to them.
namespace vantle::app {

class ShellDialogs : public skills::DialogPort {
 public:
  explicit ShellDialogs(shell::App& app) : app_(app) {}
  skills::DialogAnswer show_message(const skills::MessageDialogRequest& request) override;
  std::optional<skills::PickedLocation> pick_folder(
      const skills::FolderPickerRequest& request) override;

 private:
  shell::App& app_;
};

// For a body that already runs on the blocking pool: the work runs at once on the calling
// thread, so waiting for it never takes a second thread.
class CallingThreadPool : public skills::BlockingPool {
 public:
  void spawn_blocking(std::function<void()> work) override { work(); }
};

}  // namespace vantle::app
