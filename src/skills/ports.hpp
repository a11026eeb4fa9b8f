#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

// The two narrow ports through which the skills workspace reaches the shell: native
// dialogs and the pool for blocking work. The shell implements both; tests script them.
namespace vantle::skills {

struct MessageDialogRequest {
  std::string title;
  std::string message;
  bool warning = true;
  // Custom button labels in the places of Yes, No and Cancel, in that order.
  std::string yes_label;
  std::string no_label;
  std::string cancel_label;
  // Label of the window the dialog is modal to when it exists ("main"); empty for none.
  std::string parent_label;
};

// What a message dialog answered: a custom button's label, or one of the plain answers.
struct DialogAnswer {
  enum class Kind { Label, Yes, No, Ok, Cancel };
  Kind kind = Kind::Cancel;
  std::string label;  // for Kind::Label
};

struct FolderPickerRequest {
  std::string title;
  std::string parent_label;
};

// A picked location: a local path, or something else (a URI) that names no local folder.
struct PickedLocation {
  bool is_local = true;
  std::string text;  // the path's bytes when local, else the URI
};

class DialogPort {
 public:
  virtual ~DialogPort() = default;
  // Blocks the calling (non-main) thread until the user answers; a dialog closed without
  // a button, or one that cannot be shown, answers Cancel.
  virtual DialogAnswer show_message(const MessageDialogRequest& request) = 0;
  // Blocks until the picker closes; nothing when it was cancelled.
  virtual std::optional<PickedLocation> pick_folder(const FolderPickerRequest& request) = 0;
};

class BlockingPool {
 public:
  virtual ~BlockingPool() = default;
  virtual void spawn_blocking(std::function<void()> work) = 0;
};

// Runs `work` on the pool and waits for its result. The waiting thread is held meanwhile, so
// the shell calls this only from the blocking pool itself, with a pool that runs the work in
// place; a task worker never waits here.
template <class F>
auto run_blocking(BlockingPool& pool, F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  pool.spawn_blocking([promise, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  return future.get();
}

}  // namespace vantle::skills
