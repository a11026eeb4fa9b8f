/*
 * Maps a command name to its body through a fixed table and starts that body as a job on the
 * shell's run time, where run_command_body turns an exception or a missing answer into a
 * rejection. The write bodies call spawn_command again with blocking set, so their call passes
 * through two jobs.
 */
#include "app/router.hpp"

#include <exception>
#include <memory>

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "shell/bridge_judge.hpp"
#include "shell/runtime.hpp"

namespace vantle::app {
namespace {

using Body = CommandBody;

struct Command {
  std::string_view name;
  Body body;
};

// By the length of the name in bytes, then byte for byte.
constexpr Command COMMANDS[] = {
    {"skills_list", run_skills_list},
    {"skills_read", run_skills_read},
    {"skills_save", run_skills_save},
    {"skills_roots", run_skills_roots},
    {"skills_commit", run_skills_commit},
    {"skills_add_root", run_skills_add_root},
    {"skills_remove_root", run_skills_remove_root},
    {"skills_check_paths", run_skills_check_paths},
    {"skills_repo_packages", run_skills_repo_packages},
};

// A linear scan over the nine entries that returns null for any other name, which is_command and
// dispatch_command both read as unknown.
Body find_body(std::string_view name) {
  for (const auto& command : COMMANDS) {
    if (command.name.size() == name.size() && command.name == name)
      return command.body;
  }
  return nullptr;
}

}  // namespace

void run_command_body(CommandBody body, shell::Invocation& invocation) noexcept {
  try {
    // The outer try keeps this noexcept function from ending the process when reject or the
    // responder itself throws.
    try {
      body(invocation);
    } catch (const std::exception& error) {
      reject(invocation, std::string("command failed: ") + error.what());
    } catch (...) {
      reject(invocation, "command failed");
    }
    // A body that handed the call on no longer holds its responder.
    if (invocation.responder && !invocation.responder->answered())
      invocation.responder->reject("command finished without an answer");
  } catch (...) {
  }
}

void spawn_command(bool blocking, CommandBody body, shell::Invocation& invocation) {
  // The job owns the call from here on; nobody waits for it.
  auto owned = std::make_shared<shell::Invocation>(std::move(invocation));
  auto job = [body, owned] { run_command_body(body, *owned); };
  try {
    if (blocking)
      shell::RunTime::instance().spawn_blocking(std::move(job));
    else
      shell::RunTime::instance().spawn(std::move(job));
  } catch (const std::exception& error) {
    // The job never ran, so the call is answered here through the moved-into copy.
    reject(*owned, std::string("command failed: ") + error.what());
  }
}

bool is_command(std::string_view name) {
  return find_body(name) != nullptr;
}

bool dispatch_command(shell::Invocation& invocation) {
  const Body body = find_body(invocation.command);
  if (body == nullptr)
    return false;
  spawn_command(false, body, invocation);
  return true;
}

void answer_not_found(shell::Invocation& invocation) {
  reject(invocation, shell::not_found_message(invocation.command));
}

}  // namespace vantle::app
