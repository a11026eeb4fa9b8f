#pragma once

#include <exception>
#include <string>
#include <utility>

#include "skills/ports.hpp"
#include "support/result.hpp"

namespace vantle::skills {

// How a blocking task that ended abnormally is reported to the page.
inline std::string abnormal_end_text(const char* what) {
  std::string out = "La tarea en segundo plano terminó de forma anómala";
  if (what && *what)
    out += std::string(": ") + what;
  return out;
}

// Runs `work` (returning a Result) on the blocking pool and waits for it. An exception
// never leaves the pool's thread: it becomes the failure of the task, and whatever the
// work held (the write lock among it) has been released by then.
template <class F>
auto run_blocking_task(BlockingPool& pool, F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  try {
    return run_blocking(pool, [work = std::move(work)]() mutable -> R {
      try {
        return work();
      } catch (const std::exception& e) {
        return fail(abnormal_end_text(e.what()));
      } catch (...) {
        return fail(abnormal_end_text(nullptr));
      }
    });
  } catch (const std::exception& e) {
    return fail(abnormal_end_text(e.what()));
  }
}

}  // namespace vantle::skills
