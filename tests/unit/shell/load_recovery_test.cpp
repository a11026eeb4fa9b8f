#include "shell/load_recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// The main frame's own loads, on a clock the test moves: a small stand-in for the web view,
// the loader page and the server plays each case out, and the test counts what the window
// asked for.
namespace {

using namespace std::chrono_literals;
using vantle::shell::LoadFailure;
using vantle::shell::LoadStep;
using vantle::shell::MainFrame;
using vantle::shell::ProcessEnd;
using Kind = LoadStep::Kind;
using Duration = std::chrono::steady_clock::duration;

constexpr const char* START = "vantle://vantle.localhost/index.html";
constexpr const char* OFFLINE = "vantle://vantle.localhost/index.html?sin-conexion";
constexpr const char* ORIGIN = "https://app.vantle.test";
constexpr const char* APP = "https://app.vantle.test/";
constexpr const char* DASHBOARD = "https://app.vantle.test/dashboard";

// What the server does with one address.
struct Answer {
  enum class Is { Page, Redirect, Fail, Hold } is = Is::Page;
  unsigned status = 200;
  std::string to;                // Redirect: where; Page: where the page goes by itself
  LoadFailure failure = LoadFailure::Network;
  bool crashes = false;          // Page: its process ends once it has loaded
};

Answer answer(Answer::Is is, unsigned status = 200, std::string to = {},
              LoadFailure failure = LoadFailure::Network, bool crash = false) {
  Answer a;
  a.is = is;
  a.status = status;
  a.to = std::move(to);
  a.failure = failure;
  a.crashes = crash;
  return a;
}
Answer page(unsigned status = 200) { return answer(Answer::Is::Page, status); }
Answer goes_to(std::string to) { return answer(Answer::Is::Page, 200, std::move(to)); }
Answer redirect(std::string to) { return answer(Answer::Is::Redirect, 302, std::move(to)); }
Answer fails(LoadFailure failure) { return answer(Answer::Is::Fail, 0, {}, failure); }
Answer crashes() { return answer(Answer::Is::Page, 200, {}, LoadFailure::Network, true); }
Answer holds() { return answer(Answer::Is::Hold); }

class World {
 public:
  std::function<Answer(const std::string&)> server = [](const std::string& a) {
    return a.starts_with(ORIGIN) ? page() : fails(LoadFailure::Network);
  };
  bool network = true;  // the loader page's probe is answered
  bool filter_pending = false;

  struct Load {
    Duration at;
    std::string address;
    bool own = false;  // the window asked for it, after its start-up
  };
  std::vector<Load> loads;  // every main-frame load started, the window's or a page's
  std::vector<std::string> judged;
  int processes = 1;
  std::string view;  // the document the view shows

  World() : frame_(START, OFFLINE, ORIGIN, [this] { return now_; }) {}

  void start() {
    starting_ = true;
    carry(frame_.begin(filter_pending));
    starting_ = false;
  }
  void filter_ready() {
    starting_ = true;
    carry(frame_.filter_ready());
    starting_ = false;
  }
  void shown() { carry(frame_.shown()); }
  void kill() { process_ended(); }
  void at(Duration when, std::function<void()> what) { queue_.emplace(when, std::move(what)); }
  // Plays everything due until `until` from the start.
  void run_until(Duration until) {
    while (!queue_.empty() && queue_.begin()->first <= until) {
      auto next = queue_.begin();
      now_ = std::chrono::steady_clock::time_point(next->first);
      auto what = std::move(next->second);
      queue_.erase(next);
      what();
    }
    now_ = std::chrono::steady_clock::time_point(until);
  }
  Duration now() const { return now_.time_since_epoch(); }
  int loads_between(Duration from, Duration to, std::string_view prefix = "") const {
    int n = 0;
    for (const auto& l : loads)
      n += l.at >= from && l.at < to && l.address.starts_with(prefix);
    return n;
  }
  const MainFrame& frame() const { return frame_; }
  MainFrame& frame() { return frame_; }

 private:
  void carry(const LoadStep& step) {
    if (step.judge)
      judged.push_back(*step.judge);
    switch (step.kind) {
      case Kind::None:
        break;
      case Kind::Blank:
        begin("about:blank", true);
        break;
      case Kind::StartPage:
        begin(START, true);
        break;
      case Kind::Offline:
        begin(OFFLINE, true);
        break;
      case Kind::Address:
        begin(step.address, true);
        break;
    }
    arm();
  }

  void arm() {
    if (auto wake = frame_.wake_at(); wake && *wake != armed_) {
      armed_ = *wake;
      at(wake->time_since_epoch(), [this, when = *wake] {
        if (armed_ == when && frame_.wake_at() && *frame_.wake_at() <= now_) {
          armed_ = {};
          carry(frame_.timer_fired());
        }
      });
    }
  }

  // A main-frame load: the window's, or a page's own navigation.
  void begin(const std::string& address, bool own = false) {
    loads.push_back({now(), address, own && !starting_});
    const int load = ++load_;
    const LoadStep step = frame_.started();
    if (step.loads()) {
      carry(step);
      return;
    }
    arm();
    at(now() + 50ms, [this, load, address] { answer(load, address); });
  }

  void answer(int load, const std::string& address) {
    if (load != load_)
      return;  // another load took its place
    if (address == "about:blank") {
      commit(address, 0);
      return;
    }
    if (frame_.is_loader_page(address)) {
      commit(address, 200);
      loader_page(address == OFFLINE ? 15s : 0s);
      return;
    }
    if (address.starts_with("blob:")) {
      commit(address, 0);
      // The page-load hook sends the window back to the last application page.
      at(now() + 10ms, [this] { carry(frame_.navigate(last_app_)); });
      return;
    }
    const Answer a = server(address);
    switch (a.is) {
      case Answer::Is::Page: {
        commit(address, a.status);
        if (a.status == 200 && address.starts_with(ORIGIN))
          last_app_ = address;
        const int shown = page_;
        if (a.crashes)
          at(now() + 300ms, [this, shown] {
            if (shown == page_)
              process_ended();
          });
        if (!a.to.empty())
          at(now() + 300ms, [this, shown, to = a.to] {
            if (shown == page_)
              begin(to);
          });
        break;
      }
      case Answer::Is::Redirect:
        frame_.redirected(a.to);
        if (a.to == "about:blank") {
          // WebKit shows an empty page under the address that redirected.
          commit(address, 302);
        } else if (a.to.starts_with("http")) {
          loads.push_back({now(), a.to, false});
          at(now() + 50ms, [this, load, to = a.to] { answer(load, to); });
        } else {
          // The window's policy never follows a web address out of the web.
          carry(frame_.failed(address, LoadFailure::PolicyChanged));
        }
        break;
      case Answer::Is::Fail:
        carry(frame_.failed(address, a.failure));
        break;
      case Answer::Is::Hold:
        break;
    }
  }

  // The loader page: its probe after `wait`, then the hand-over or its offline view again.
  void loader_page(Duration wait) {
    const int shown = page_;
    at(now() + wait, [this, shown] {
      if (shown != page_)
        return;
      if (network)
        begin(APP, !frame_.is_offline_view(frame_.shown_address()));
      else
        loader_page(15s);
    });
  }

  void commit(const std::string& address, unsigned status) {
    ++page_;
    view = address;
    carry(frame_.committed(address, status));
    frame_.finished();
  }

  void process_ended() {
    ++processes;
    ++page_;
    ++load_;
    view.clear();
    carry(frame_.process_ended(ProcessEnd::Crashed));
  }

  std::chrono::steady_clock::time_point now_{};
  MainFrame frame_;
  std::multimap<Duration, std::function<void()>> queue_;
  std::optional<std::chrono::steady_clock::time_point> armed_;
  bool starting_ = false;
  int load_ = 0;
  int page_ = 0;
  std::string last_app_ = APP;
};

// The most loads in any minute-long stretch that starts at a load.
int worst_minute(const World& w, std::string_view prefix = "") {
  int worst = 0;
  for (const auto& l : w.loads)
    worst = std::max(worst, w.loads_between(l.at, l.at + 60s, prefix));
  return worst;
}

// Cases that loop today: each is bounded by the budget and ends on a page the user can
// leave, in any minute, for as long as it lasts.
struct LoopCase {
  const char* name;
  std::function<void(World&)> set_up;
  int most_loads_a_minute;
  const char* ends_on;  // the document shown after ten minutes, or where a load goes
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class Loops : public testing::TestWithParam<LoopCase> {};

TEST_P(Loops, StayWithinTheBudgetAndEndWhereTheUserCanLeave) {
  const LoopCase& c = GetParam();
  World w;
  c.set_up(w);
  w.start();
  w.run_until(600s);
  EXPECT_LE(worst_minute(w), c.most_loads_a_minute) << c.name;
  // The window's own loads but the offline view's: the budget.
  int worst_own = 0;
  for (const auto& l : w.loads) {
    int n = 0;
    for (const auto& o : w.loads)
      n += o.own && o.address != OFFLINE && o.at >= l.at && o.at < l.at + 60s;
    worst_own = std::max(worst_own, n);
  }
  EXPECT_LE(worst_own, MainFrame::PER_MINUTE) << c.name;
  EXPECT_TRUE(w.view.starts_with(c.ends_on) ||
              (!w.loads.empty() && w.loads.back().address.starts_with(c.ends_on)))
      << c.name << ": shows " << w.view;
  // The view keeps trying: in the last minute it still loaded something.
  EXPECT_GT(w.loads_between(540s, 600s), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    MainFrame, Loops,
    testing::Values(
        // A start URL redirected to a fresh address whose frame ends the page's process.
        LoopCase{"fresh_address_ends_the_process",
                 [](World& w) {
                   w.server = [n = 0](const std::string& a) mutable {
                     if (a == APP)
                       return redirect(std::string(APP) + "?s=" + std::to_string(++n));
                     return crashes();
                   };
                 },
                 // The window's ten, the offline view's own and the pages' own loads.
                 30, OFFLINE},
        // A reload answered about:blank whose return is redirected to a fresh address.
        LoopCase{"blank_then_fresh_address",
                 [](World& w) {
                   w.server = [n = 0](const std::string& a) mutable {
                     if (a == APP)
                       return goes_to(DASHBOARD);
                     if (a == DASHBOARD)
                       return redirect(std::string(DASHBOARD) + "?s=" + std::to_string(++n));
                     return redirect("about:blank");
                   };
                 },
                 30, OFFLINE},
        // An application page that sends the window to the loader page at every load.
        LoopCase{"application_sends_to_the_loader_page",
                 [](World& w) {
                   w.server = [](const std::string&) { return goes_to(START); };
                 },
                 30, OFFLINE},
        // An application page that opens a blob as the page at every load.
        LoopCase{"blob_return",
                 [](World& w) {
                   w.server = [](const std::string&) {
                     return goes_to("blob:https://app.vantle.test/0b6a");
                   };
                 },
                 30, OFFLINE},
        // The application's page crashes at every load.
        LoopCase{"application_crashes_at_every_load",
                 [](World& w) { w.server = [](const std::string&) { return crashes(); }; }, 30,
                 OFFLINE}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A hand-over that does not end on a page of the application shows the offline view
// within the time-out, and the application comes back once it answers.
struct HandOverCase {
  const char* name;
  Answer broken;
  Duration offline_within;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, ShowsTheOfflineViewAndTheApplicationOnceItAnswers) {
  const HandOverCase& c = GetParam();
  World w;
  bool fixed = false;
  w.server = [&](const std::string&) { return fixed ? page() : c.broken; };
  w.start();
  w.run_until(c.offline_within);
  EXPECT_EQ(w.view, OFFLINE) << c.name;
  w.run_until(120s);
  EXPECT_EQ(w.view, OFFLINE) << c.name << ": the offline view stays while it is broken";
  // Its retries only: one hand-over and one offline view each 15 seconds, and the
  // time-out's pace for an answer that never comes.
  EXPECT_LE(w.loads_between(60s, 120s), 10) << c.name;
  fixed = true;
  w.run_until(w.now() + 46s);
  EXPECT_EQ(w.view, APP) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    MainFrame, HandOver,
    testing::Values(
        HandOverCase{"redirect_to_about_blank", redirect("about:blank"), 1s},
        HandOverCase{"redirect_to_a_file", redirect("file:///etc/passwd"), 1s},
        HandOverCase{"redirect_to_mailto", redirect("mailto:a@b.test"), 1s},
        HandOverCase{"redirect_to_the_loader_page", redirect(START), 1s},
        HandOverCase{"redirect_outside", fails(LoadFailure::PolicyChanged), 1s},
        HandOverCase{"proxy_error_page", fails(LoadFailure::Policy), 1s},
        HandOverCase{"content_filter", fails(LoadFailure::ContentFilter), 1s},
        HandOverCase{"network", fails(LoadFailure::Network), 1s},
        HandOverCase{"bad_gateway", page(502), 1s},
        HandOverCase{"unavailable", page(503), 1s},
        HandOverCase{"gateway_timeout", page(504), 1s},
        HandOverCase{"held_for_ever", holds(), MainFrame::HANDOVER_TIMEOUT + 1s}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The application's own 5xx later on, outside a hand-over: the same offline view.
TEST(MainFrame, AGatewayErrorOfTheApplicationShowsTheOfflineView) {
  World w;
  w.start();
  w.run_until(1s);
  ASSERT_EQ(w.view, APP);
  EXPECT_EQ(w.frame().committed(DASHBOARD, 502).kind, Kind::Offline);
  // Other statuses are the application's own pages.
  for (unsigned status : {200u, 404u, 500u, 501u, 505u})
    EXPECT_EQ(w.frame().committed(DASHBOARD, status).kind, Kind::None) << status;
}

// The offline view's (or the loader page's) process ended again and again: the window
// keeps trying on its own timer, and the application comes back once the network does.
TEST(MainFrame, TheOfflineViewKilledAgainAndAgainComesBack) {
  for (Duration apart : {2s, 10s}) {
    World w;
    w.network = false;
    w.start();
    w.run_until(5s);
    ASSERT_TRUE(w.frame().is_loader_page(w.view));
    for (int i = 0; i < 6; ++i) {
      w.kill();
      w.run_until(w.now() + apart);
    }
    const Duration back_at = w.now();
    w.network = true;
    w.run_until(back_at + 60s);
    EXPECT_EQ(w.view, APP) << "kills " << apart.count();
    EXPECT_LE(worst_minute(w), 10);
  }
}

// With nothing live after a kill, showing the window loads the offline view at once.
TEST(MainFrame, ShowingTheWindowWithNoLivePageLoadsTheOfflineView) {
  World w;
  w.network = false;
  w.start();
  w.run_until(5s);
  for (int i = 0; i < 6; ++i) {
    w.kill();
    w.run_until(w.now() + 1s);
  }
  ASSERT_EQ(w.view, "");  // waiting for the window's timer
  w.shown();
  w.run_until(w.now() + 1s);
  EXPECT_EQ(w.view, OFFLINE);
  // With a live page, showing the window loads nothing.
  const auto loads = w.loads.size();
  w.shown();
  EXPECT_EQ(w.loads.size(), loads);
}

// The window's own empty page, while the filter compiles, spends nothing whenever the
// filter is ready: after any start-up, a page of the application still gets two returns.
TEST(MainFrame, StartUpSpendsNothing) {
  for (Duration filter_at : {10ms, 40ms, 60ms, 200ms}) {
    for (int start = 0; start < 10; ++start) {
      World w;
      w.filter_pending = true;
      w.start();
      w.at(filter_at, [&w] { w.filter_ready(); });
      w.run_until(2s);
      ASSERT_EQ(w.view, APP) << filter_at.count();
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(w.frame().committed("about:blank", 0).kind, Kind::Address) << i;
      EXPECT_EQ(w.loads_between(0s, 2s, "vantle:"), 1) << "one loader page";
    }
  }
}

// The failing address's three loads in a row, then the start page, then the offline view;
// a minute later the address starts afresh.
TEST(MainFrame, ThreeInARowThenTheStartPageThenTheOfflineView) {
  std::chrono::steady_clock::time_point now{};
  MainFrame frame(START, OFFLINE, ORIGIN, [&] { return now; });
  ASSERT_EQ(frame.started().kind, Kind::None);
  ASSERT_EQ(frame.committed(DASHBOARD, 200).kind, Kind::None);
  std::vector<Kind> steps;
  for (int i = 0; i < 5; ++i)
    steps.push_back(frame.process_ended(ProcessEnd::Crashed).kind);
  EXPECT_EQ(steps, (std::vector{Kind::Address, Kind::Address, Kind::StartPage, Kind::Offline,
                                Kind::None}));
  now += 61s;
  EXPECT_EQ(frame.process_ended(ProcessEnd::Crashed).kind, Kind::Address);
}

// Each address has its own row, within the one total.
TEST(MainFrame, EachAddressCountsApart) {
  std::chrono::steady_clock::time_point now{};
  MainFrame frame(START, OFFLINE, ORIGIN, [&] { return now; });
  std::vector<Kind> steps;
  for (const char* address : {APP, DASHBOARD, APP, DASHBOARD, APP, DASHBOARD})
    steps.push_back(frame.navigate(address).kind);
  EXPECT_EQ(steps, (std::vector{Kind::Address, Kind::Address, Kind::Address, Kind::Address,
                                Kind::StartPage, Kind::StartPage}));
}

// Ten a minute in all, whatever the addresses; past them, the offline view.
TEST(MainFrame, TenAMinuteWhateverTheAddresses) {
  std::chrono::steady_clock::time_point now{};
  MainFrame frame(START, OFFLINE, ORIGIN, [&] { return now; });
  int loads = 0;
  for (int i = 0; i < 20; ++i) {
    const auto step = frame.navigate(std::string(APP) + "?s=" + std::to_string(i));
    if (step.kind == Kind::Address)
      ++loads;
    else
      EXPECT_TRUE(step.kind == Kind::Offline || frame.wake_at()) << i;
    (void)frame.started();
    now += 1s;
  }
  EXPECT_EQ(loads, MainFrame::PER_MINUTE);
}

// A failure is judged as a navigation would be; a content filter's refusal of a redirect
// names where it was redirected; a refusal of the window's own policy was judged already.
TEST(MainFrame, JudgesFailedAddresses) {
  MainFrame frame(START, OFFLINE, ORIGIN);
  (void)frame.started();
  frame.redirected("https://outside.test/x");
  auto step = frame.failed(DASHBOARD, LoadFailure::ContentFilter);
  EXPECT_EQ(step.judge, DASHBOARD);
  EXPECT_EQ(step.judge_redirect, "https://outside.test/x");
  (void)frame.started();
  step = frame.failed(DASHBOARD, LoadFailure::PolicyChanged);
  EXPECT_FALSE(step.judge);
  (void)frame.started();
  step = frame.failed(DASHBOARD, LoadFailure::Cancelled);
  EXPECT_FALSE(step.judge);
  EXPECT_FALSE(step.loads());
  // An outside address that fails is judged, and the page stays.
  (void)frame.started();
  step = frame.failed("https://outside.test/y", LoadFailure::Network);
  EXPECT_EQ(step.judge, "https://outside.test/y");
  EXPECT_FALSE(step.loads());
}

// A load of the window's own that never commits (its process killed before, a failure
// reported as a cancellation) gives way to the offline view, on the offline view's pace.
TEST(MainFrame, AnOwnLoadThatNeverCommitsGivesWayToTheOfflineView) {
  std::chrono::steady_clock::time_point now{};
  MainFrame frame(START, OFFLINE, ORIGIN, [&] { return now; });
  ASSERT_EQ(frame.begin(false).kind, Kind::StartPage);
  (void)frame.started();
  EXPECT_FALSE(frame.failed(START, LoadFailure::Cancelled).loads());
  ASSERT_EQ(frame.wake_at(), now + MainFrame::OFFLINE_RETRY);
  now += MainFrame::OFFLINE_RETRY;
  EXPECT_EQ(frame.timer_fired().kind, Kind::Offline);
  // ... and again, 15 seconds later, for as long as it never commits.
  (void)frame.started();
  now += MainFrame::OFFLINE_RETRY;
  EXPECT_EQ(frame.timer_fired().kind, Kind::Offline);
  EXPECT_EQ(frame.committed(OFFLINE, 200).kind, Kind::None);
  EXPECT_FALSE(frame.wake_at());
  // A return to a page of the application has the hand-over's time.
  EXPECT_EQ(frame.navigate(DASHBOARD).kind, Kind::Address);
  EXPECT_EQ(frame.wake_at(), now + MainFrame::HANDOVER_TIMEOUT);
}

// A late failure of an empty page the window left (its start-up page) ends no hand-over.
TEST(MainFrame, ALateEmptyPageFailureLeavesTheHandOver) {
  MainFrame frame(START, OFFLINE, ORIGIN);
  (void)frame.begin(true);
  (void)frame.started();
  (void)frame.filter_ready();
  (void)frame.started();
  ASSERT_EQ(frame.committed(START, 200).kind, Kind::None);
  (void)frame.started();  // the hand-over
  ASSERT_TRUE(frame.wake_at());
  EXPECT_FALSE(frame.failed("about:blank", LoadFailure::Policy).loads());
  EXPECT_TRUE(frame.wake_at());
  EXPECT_EQ(frame.failed(DASHBOARD, LoadFailure::PolicyChanged).kind, Kind::Offline);
}

TEST(MainFrame, KnowsTheLoaderPageWithAQueryOrFragment) {
  MainFrame frame(START, OFFLINE, ORIGIN);
  EXPECT_TRUE(frame.is_loader_page(START));
  EXPECT_TRUE(frame.is_loader_page(OFFLINE));
  EXPECT_TRUE(frame.is_loader_page(std::string(START) + "#x"));
  EXPECT_FALSE(frame.is_loader_page("vantle://vantle.localhost/index.html.bak"));
  EXPECT_FALSE(frame.is_loader_page(APP));
}

}  // namespace
