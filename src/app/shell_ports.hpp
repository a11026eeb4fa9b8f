#pragma once

#include "shell/app.hpp"
#include "skills/ports.hpp"

// The skills workspace reaches native dialogs and the blocking pool through its own two
// ports; these adapt the shell's application handle and run time to them.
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

class RunTimeBlockingPool : public skills::BlockingPool {
 public:
  void spawn_blocking(std::function<void()> work) override;
};

}  // namespace vantle::app
