#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "app/router.hpp"
#include "app/shell_ports.hpp"
#include "skills/commit.hpp"
#include "skills/root_commands.hpp"
#include "skills/save.hpp"

// The four commands that change the disk. Each waits on a dialog, the picker, git or the
// write lock, so its task hands the whole body to the blocking pool, which answers the call,
// and the task's worker is free at once: the read commands are answered meanwhile. All four
// change the disk only while they hold `write_lock`.
namespace vantle::app {
namespace {

void on_blocking_pool(shell::Invocation& invocation, CommandBody body) {
  spawn_command(true, body, invocation);
}

void save_body(shell::Invocation& invocation) {
  std::string args[3];
  const char* keys[3] = {"path", "content", "expectedHash"};
  for (int i = 0; i < 3; ++i) {
    auto arg = take_string(invocation, keys[i]);
    if (!arg)
      return reject(invocation, arg.error());
    args[i] = std::move(*arg);
  }
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  ShellDialogs dialogs(*invocation.app);
  CallingThreadPool pool;
  answer(invocation, skills::skills_save(**state, dialogs, pool, std::move(args[0]),
                                         std::move(args[1]), std::move(args[2])));
}

void commit_body(shell::Invocation& invocation) {
  auto path = take_string(invocation, "path");
  if (!path)
    return reject(invocation, path.error());
  auto message = take_string(invocation, "message");
  if (!message)
    return reject(invocation, message.error());
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  ShellDialogs dialogs(*invocation.app);
  CallingThreadPool pool;
  answer(invocation,
         skills::skills_commit(**state, dialogs, pool, std::move(*path), std::move(*message)));
}

void add_root_body(shell::Invocation& invocation) {
  if (invocation.app == nullptr)
    return reject(invocation, take_state(invocation).error());
  ShellDialogs dialogs(*invocation.app);
  CallingThreadPool pool;
  answer(invocation,
         skills::skills_add_root(dialogs, pool, [&invocation] { return take_state(invocation); }));
}

void remove_root_body(shell::Invocation& invocation) {
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  auto path = take_string(invocation, "path");
  if (!path)
    return reject(invocation, path.error());
  answer(invocation, skills::skills_remove_root(**state, *path));
}

}  // namespace

void run_skills_save(shell::Invocation& invocation) {
  on_blocking_pool(invocation, save_body);
}

void run_skills_commit(shell::Invocation& invocation) {
  on_blocking_pool(invocation, commit_body);
}

void run_skills_add_root(shell::Invocation& invocation) {
  on_blocking_pool(invocation, add_root_body);
}

void run_skills_remove_root(shell::Invocation& invocation) {
  on_blocking_pool(invocation, remove_root_body);
}

}  // namespace vantle::app
