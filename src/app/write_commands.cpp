#include "app/command_args.hpp"
#include "app/commands.hpp"

// The four commands that change the disk. They take their arguments in their fixed order
// so that a call is refused the same way before and after their bodies exist.
namespace vantle::app {
namespace {

constexpr const char* NOT_BUILT = "not built yet";

}  // namespace

void run_skills_save(shell::Invocation& invocation) {
  for (const char* key : {"path", "content", "expectedHash"}) {
    if (auto arg = take_string(invocation, key); !arg)
      return reject(invocation, arg.error());
  }
  reject(invocation, NOT_BUILT);
}

void run_skills_commit(shell::Invocation& invocation) {
  for (const char* key : {"path", "message"}) {
    if (auto arg = take_string(invocation, key); !arg)
      return reject(invocation, arg.error());
  }
  reject(invocation, NOT_BUILT);
}

void run_skills_add_root(shell::Invocation& invocation) {
  reject(invocation, NOT_BUILT);
}

void run_skills_remove_root(shell::Invocation& invocation) {
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  if (auto path = take_string(invocation, "path"); !path)
    return reject(invocation, path.error());
  reject(invocation, NOT_BUILT);
}

}  // namespace vantle::app
