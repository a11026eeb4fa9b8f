#include "shell/load_recovery.hpp"

#include <utility>

namespace vantle::shell {

RecoveryLedger::RecoveryLedger(std::string start_page, Clock clock)
    : start_page_(std::move(start_page)), clock_(std::move(clock)) {}

bool RecoveryLedger::is_start_page(std::string_view address) const {
  if (!address.starts_with(start_page_))
    return false;
  const std::string_view rest = address.substr(start_page_.size());
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

void RecoveryLedger::forget_old(std::chrono::steady_clock::time_point now) {
  for (auto it = taken_.begin(); it != taken_.end();) {
    Taken& taken = it->second;
    while (!taken.returns.empty() && now - taken.returns.front() >= WINDOW)
      taken.returns.pop_front();
    if (taken.start_page && now - *taken.start_page >= WINDOW)
      taken.start_page.reset();
    it = taken.returns.empty() && !taken.start_page ? taken_.erase(it) : std::next(it);
  }
}

RecoveryStep RecoveryLedger::next(std::string_view address) {
  const auto now = clock_();
  forget_old(now);
  auto it = taken_.find(address);
  if (it == taken_.end())
    it = taken_.emplace(std::string(address), Taken{}).first;
  Taken& taken = it->second;
  if (taken.returns.size() < static_cast<std::size_t>(PER_ADDRESS)) {
    taken.returns.push_back(now);
    return RecoveryStep::Again;
  }
  if (!taken.start_page) {
    taken.start_page = now;
    return RecoveryStep::StartPage;
  }
  return is_start_page(address) ? RecoveryStep::Nothing : RecoveryStep::Offline;
}

}  // namespace vantle::shell
