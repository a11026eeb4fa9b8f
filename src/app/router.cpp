#include "app/router.hpp"

#include <exception>
#include <memory>

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "shell/runtime.hpp"

namespace vantle::app {
namespace {

using Body = void (*)(shell::Invocation&);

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

Body find_body(std::string_view name) {
  for (const auto& command : COMMANDS) {
    if (command.name.size() == name.size() && command.name == name)
      return command.body;
  }
  return nullptr;
}

// Runs one body and makes sure the call is answered, whatever way the body ends.
void run_task(Body body, shell::Invocation& invocation) {
  try {
    body(invocation);
  } catch (const std::exception& error) {
    reject(invocation, std::string("command failed: ") + error.what());
  } catch (...) {
    reject(invocation, "command failed");
  }
  if (invocation.responder && !invocation.responder->answered()) {
    invocation.responder->reject("command finished without an answer");
  }
}

}  // namespace

bool is_command(std::string_view name) {
  return find_body(name) != nullptr;
}

bool dispatch_command(shell::Invocation& invocation) {
  const Body body = find_body(invocation.command);
  if (body == nullptr)
    return false;
  // The task owns the call from here on; nobody waits for it.
  auto owned = std::make_shared<shell::Invocation>(std::move(invocation));
  shell::RunTime::instance().spawn([body, owned] { run_task(body, *owned); });
  return true;
}

std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void answer_not_found(shell::Invocation& invocation) {
  reject(invocation, command_not_found_message(invocation.command));
}

}  // namespace vantle::app
