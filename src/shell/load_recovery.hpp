#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The main frame's load state and every load the window makes by itself, toolkit-free: the
// window reports what its web view did, and carries out the one step it is answered.
namespace vantle::shell {

// Why a main-frame load failed, as far as the window's decisions go.
enum class LoadFailure {
  Cancelled,      // another load took its place
  PolicyChanged,  // the window's own policy refused a redirect or a response
  ContentFilter,  // the content filter refused it
  Policy,         // any other refusal: an address WebKit cannot show, a port it never uses
  Plugin,
  Network,  // no answer, a reset, a certificate not its own, a proxy's refusal, ...
};

enum class ProcessEnd { Crashed, ExceededMemory, TerminatedByApi };

// What the window does next.
struct LoadStep {
  enum class Kind {
    None,       // nothing to load
    Blank,      // its own empty page, while the content filter compiles
    Address,    // load `address`
    StartPage,  // the loader page
    Offline,    // the loader page's offline view, which retries on its own timer
  };
  Kind kind = Kind::None;
  std::string address;  // Address only
  // An address to judge as a navigation to it would be (an outside one goes to the
  // browser); `judge_redirect` too, but only when the judge let `judge` through.
  std::optional<std::string> judge;
  std::optional<std::string> judge_redirect;

  static LoadStep of(Kind kind, std::string address = {}) {
    LoadStep step;
    step.kind = kind;
    step.address = std::move(address);
    return step;
  }
  bool loads() const { return kind != Kind::None; }
};

// The budget: the window's own loads (returns after a failure, the start page in their place,
// the loader page's hand-over to the application, the return after a document that must not
// stay) are counted over a sliding minute. At most RETURNS_PER_ADDRESS returns to one
// address (with the load that failed, three in a row), the start page once for each address
// that failed that way, at most HANDOVERS hand-overs by the loader page, and at most
// PER_MINUTE of them in all, whatever the addresses. Past any of these the window shows the
// offline view, which the budget does not count: its retries are paced by its own 15-second
// timer, and by the window's when its page cannot run.
//
// The hand-over (a main-frame load that the loader page starts) must commit a page of the
// application within HANDOVER_TIMEOUT; if it fails for any reason, commits an empty page or a
// gateway's error (502, 503, 504) instead, the offline view shows. So does a return of the
// window's own that has not committed within HANDOVER_TIMEOUT, or a load of the loader page
// or its offline view that has not committed within OFFLINE_RETRY.
class MainFrame {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr int RETURNS_PER_ADDRESS = 2;
  static constexpr int HANDOVERS = 3;
  static constexpr int PER_MINUTE = 10;
  static constexpr std::chrono::seconds WINDOW{60};
  static constexpr std::chrono::seconds HANDOVER_TIMEOUT{30};
  static constexpr std::chrono::seconds OFFLINE_RETRY{15};

  // `start_page`: the loader page, e.g. "vantle://vantle.localhost/index.html";
  // `offline_page`: its offline view (empty: the start page); `app_origin`: the
  // application's origin as support::Url::origin() writes it (empty: none).
  MainFrame(std::string start_page, std::string offline_page, std::string app_origin,
            Clock clock = std::chrono::steady_clock::now);

  // Start-up: the first page, or the window's own empty page while the filter compiles.
  // Neither spends anything.
  LoadStep begin(bool filter_pending);
  LoadStep filter_ready();

  // A main-frame load started (WebKit names its address only once it commits).
  LoadStep started();
  void redirected(std::string_view address);
  // `status`: the HTTP status of the main resource's response, 0 when it has none.
  LoadStep committed(std::string_view address, unsigned status);
  void finished();
  LoadStep failed(std::string_view address, LoadFailure failure);
  LoadStep process_ended(ProcessEnd reason);
  // Something else asks the main frame to go to `address` (the return after a document
  // that must not stay): counted like the window's own returns.
  LoadStep navigate(std::string_view address);
  // The window was put on screen (the tray, a second launch).
  LoadStep shown();
  // The time `wake_at()` named has come.
  LoadStep timer_fired();

  // When the window must call timer_fired(); none when nothing waits.
  std::optional<TimePoint> wake_at() const;

  // The load under way, before its commit, and where it was redirected last.
  bool provisional() const { return provisional_; }
  const std::string& shown_address() const { return shown_; }
  bool is_loader_page(std::string_view address) const;
  bool is_offline_view(std::string_view address) const { return is_offline_page(address); }

 private:
  struct Taken {
    std::deque<TimePoint> returns;
    std::optional<TimePoint> start_page;
  };

  bool is_offline_page(std::string_view address) const;
  bool is_app(std::string_view address) const;
  void forget_old(TimePoint now);
  bool total_left() const { return static_cast<int>(all_.size()) < PER_MINUTE; }
  // Goes back to `address` (the start page when empty), as far as the budget allows.
  LoadStep recover(std::string address);
  LoadStep load(LoadStep step);
  LoadStep offline();

  std::string start_page_;
  std::string offline_page_;
  std::string app_origin_;
  Clock clock_;

  bool provisional_ = false;
  std::optional<std::string> last_redirect_;
  bool own_pending_ = false;  // the window asked for a load that has not started yet
  bool own_load_ = false;     // the load under way is the window's own
  bool own_blank_ = false;    // its own empty page, until it commits
  std::string shown_;         // the last document the main frame showed as its own
  bool live_ = true;          // the page's process runs
  std::optional<TimePoint> handover_until_;  // a hand-over waits for its commit
  std::optional<TimePoint> retry_at_;        // the offline view loads again then
  std::optional<TimePoint> commit_until_;    // the window's own load must commit by then
  std::optional<TimePoint> last_offline_;    // the window's last load of the offline view
  bool offline_unshown_ = false;             // ... which has not committed yet

  std::map<std::string, Taken, std::less<>> taken_;  // returns, by address
  std::deque<TimePoint> handovers_;
  std::deque<TimePoint> all_;  // every counted load
};

}  // namespace vantle::shell
