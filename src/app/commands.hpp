#pragma once

#include "shell/bridge.hpp"

// The bodies of the nine commands, each run on its own task by the router. Each takes its
// arguments in its fixed order and answers the call exactly once.
namespace vantle::app {

// Read side (read_commands.cpp).
void run_skills_roots(shell::Invocation& invocation);
void run_skills_list(shell::Invocation& invocation);
void run_skills_read(shell::Invocation& invocation);
void run_skills_check_paths(shell::Invocation& invocation);
void run_skills_repo_packages(shell::Invocation& invocation);

// Write side (write_commands.cpp).
void run_skills_save(shell::Invocation& invocation);
void run_skills_commit(shell::Invocation& invocation);
void run_skills_add_root(shell::Invocation& invocation);
void run_skills_remove_root(shell::Invocation& invocation);

}  // namespace vantle::app
