/*
 * Each body takes the managed state first and then its arguments by key, in order. It rejects the
 * call with the first failure's message, so a call lacking both state and "path" reports only the
 * state. On success it answers with whatever the matching skills function returns.
 */
#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "skills/listing.hpp"
#include "skills/packages.hpp"
#include "skills/read.hpp"
#include "skills/references.hpp"

// The five read-only commands do their disk work on their own task and take no lock.
namespace vantle::app {

void run_skills_roots(shell::Invocation& invocation) {
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  answer(invocation, skills::skills_roots(**state));
}

void run_skills_list(shell::Invocation& invocation) {
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  answer(invocation, skills::skills_list(**state));
}

void run_skills_read(shell::Invocation& invocation) {
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  auto path = take_string(invocation, "path");
  if (!path)
    return reject(invocation, path.error());
  answer(invocation, skills::skills_read(**state, *path));
}

void run_skills_check_paths(shell::Invocation& invocation) {
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  auto path = take_string(invocation, "path");
  if (!path)
    return reject(invocation, path.error());
  // The list is read only after "path" succeeded, and both are passed on as read, with no check
  // here on their content.
  auto refs = take_string_list(invocation, "refs");
  if (!refs)
    return reject(invocation, refs.error());
  answer(invocation, skills::skills_check_paths(**state, *path, *refs));
}

void run_skills_repo_packages(shell::Invocation& invocation) {
  auto state = take_state(invocation);
  if (!state)
    return reject(invocation, state.error());
  auto path = take_string(invocation, "path");
  if (!path)
    return reject(invocation, path.error());
  answer(invocation, skills::skills_repo_packages(**state, *path));
}

}  // namespace vantle::app
