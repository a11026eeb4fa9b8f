#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace vantle::os {

// A platform thread with a name and a stack size of its own choosing.
class NamedThread {
 public:
  struct State;
  explicit NamedThread(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Waits for the thread; true when its work ran to the end, false when it ended
  // abnormally (its work threw).
  bool join();

 private:
  std::shared_ptr<State> state_;
};

// Starts `work` on a new thread named `name` (at most 15 bytes are kept) with a stack of
// `stack_bytes`. The error is the system's text.
Result<NamedThread> spawn_thread(const std::string& name, std::size_t stack_bytes,
                                 std::function<void()> work);

}  // namespace vantle::os
