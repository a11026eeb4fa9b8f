#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The window's own automatic recoveries, toolkit-free: the window asks before it loads a
// page again by itself (after the page's process ended, after a redirect it did not follow,
// after an empty page it did not load), and the ledger bounds what it may do.
namespace vantle::shell {

enum class RecoveryStep {
  Again,      // load the address once more
  StartPage,  // load the start page (the loader page) instead
  Offline,    // show the loader page's offline view, which retries on its own timer
  Nothing,    // leave the window as it is: the window's own pages fail too
};

// Counts recoveries per address over a sliding time window, not per load: a page that
// fails after it finished loading counts as much as one that fails before.
//
// For one address within WINDOW: at most PER_ADDRESS returns to it; past those, the start
// page once; past that (the start page led back to a failure of the same address), the
// offline view, whose own timer paces whatever comes after. When the address that fails is
// the start page or its offline view (the window's own page, with or without a query),
// nothing is left to show after its own returns and the start page.
class RecoveryLedger {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int PER_ADDRESS = 2;
  static constexpr std::chrono::seconds WINDOW{60};

  // `start_page`: the address of the start page, e.g. "vantle://vantle.localhost/index.html".
  explicit RecoveryLedger(std::string start_page, Clock clock = std::chrono::steady_clock::now);

  // The window is about to recover by itself to `address`: what it may do. The step is
  // counted as taken.
  RecoveryStep next(std::string_view address);

  // True when `address` is the start page, with any query or fragment.
  bool is_start_page(std::string_view address) const;

 private:
  void forget_old(std::chrono::steady_clock::time_point now);

  std::string start_page_;
  Clock clock_;
  struct Taken {
    std::deque<std::chrono::steady_clock::time_point> returns;
    std::optional<std::chrono::steady_clock::time_point> start_page;
  };
  std::map<std::string, Taken, std::less<>> taken_;  // by address
};

}  // namespace vantle::shell
