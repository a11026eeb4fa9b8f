#pragma once

#include <string>
#include <string_view>

#include "shell/bridge.hpp"

// The one command handler of the shell: it starts each of the nine skills commands as its
// own task on the run time and answers nothing itself.
namespace vantle::app {

// True when the call now belongs to a new task, which will answer it exactly once. False
// for a name outside the table: the invocation is left unanswered for the shell.
bool dispatch_command(shell::Invocation& invocation);

// One command body. It answers the call; the write commands hand it on to the blocking pool,
// which then answers.
using CommandBody = void (*)(shell::Invocation&);

// Runs `body` and makes sure the call is answered, whatever way the body ends.
void run_command_body(CommandBody body, shell::Invocation& invocation) noexcept;

// Moves the call into a new job that runs `body`: a task, or, when `blocking`, a job of the
// pool for blocking work. A job that cannot be started answers the call at once.
void spawn_command(bool blocking, CommandBody body, shell::Invocation& invocation);

// True for exactly the nine command names, compared byte for byte.
bool is_command(std::string_view name);

// The shell's answer to a call that no handler took.
void answer_not_found(shell::Invocation& invocation);

}  // namespace vantle::app
