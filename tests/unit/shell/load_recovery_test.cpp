#include "shell/load_recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

// The window's automatic recoveries, on a clock the test moves.
namespace {

using namespace std::chrono_literals;
using vantle::shell::RecoveryLedger;
using vantle::shell::RecoveryStep;

constexpr const char* START = "vantle://vantle.localhost/index.html";
constexpr const char* PAGE = "https://app.vantle.test/skills";
constexpr const char* OTHER = "https://app.vantle.test/dashboard";

struct TestClock {
  std::chrono::steady_clock::time_point now{};
  RecoveryLedger::Clock clock() {
    return [this] { return now; };
  }
};

std::vector<RecoveryStep> steps(RecoveryLedger& ledger, const char* address, int times) {
  std::vector<RecoveryStep> out;
  for (int i = 0; i < times; ++i)
    out.push_back(ledger.next(address));
  return out;
}

TEST(RecoveryLedger, TwoReturnsPerAddressThenTheStartPageThenTheOfflineView) {
  TestClock time;
  RecoveryLedger ledger(START, time.clock());
  EXPECT_EQ(steps(ledger, PAGE, 5),
            (std::vector{RecoveryStep::Again, RecoveryStep::Again, RecoveryStep::StartPage,
                         RecoveryStep::Offline, RecoveryStep::Offline}));
}

// A page that fails after it finished loading counts as much as one that fails before:
// nothing but time clears the count.
TEST(RecoveryLedger, CountsOverTheMinuteNotPerLoad) {
  TestClock time;
  RecoveryLedger ledger(START, time.clock());
  EXPECT_EQ(ledger.next(PAGE), RecoveryStep::Again);
  time.now += 59s;
  EXPECT_EQ(ledger.next(PAGE), RecoveryStep::Again);
  time.now += 500ms;
  EXPECT_EQ(ledger.next(PAGE), RecoveryStep::StartPage);
  // The first return is a minute old: one more return is allowed; the start page has had
  // its turn within the minute.
  time.now += 500ms;
  EXPECT_EQ(ledger.next(PAGE), RecoveryStep::Again);
  EXPECT_EQ(ledger.next(PAGE), RecoveryStep::Offline);
  // A minute after the last of them, the address starts afresh.
  time.now += 60s;
  EXPECT_EQ(steps(ledger, PAGE, 4),
            (std::vector{RecoveryStep::Again, RecoveryStep::Again, RecoveryStep::StartPage,
                         RecoveryStep::Offline}));
}

TEST(RecoveryLedger, EachAddressCountsApart) {
  TestClock time;
  RecoveryLedger ledger(START, time.clock());
  EXPECT_EQ(steps(ledger, PAGE, 3),
            (std::vector{RecoveryStep::Again, RecoveryStep::Again, RecoveryStep::StartPage}));
  EXPECT_EQ(steps(ledger, OTHER, 4),
            (std::vector{RecoveryStep::Again, RecoveryStep::Again, RecoveryStep::StartPage,
                         RecoveryStep::Offline}));
  EXPECT_EQ(ledger.next(PAGE), RecoveryStep::Offline);
}

// The start page and its offline view failing themselves: after their own returns and the
// start page, nothing more is loaded, so no page of the window's own loops.
TEST(RecoveryLedger, TheWindowsOwnPagesFailingEndInNothing) {
  TestClock time;
  RecoveryLedger ledger(START, time.clock());
  EXPECT_EQ(steps(ledger, START, 5),
            (std::vector{RecoveryStep::Again, RecoveryStep::Again, RecoveryStep::StartPage,
                         RecoveryStep::Nothing, RecoveryStep::Nothing}));
  const std::string offline = std::string(START) + "?sin-conexion";
  EXPECT_EQ(steps(ledger, offline.c_str(), 4),
            (std::vector{RecoveryStep::Again, RecoveryStep::Again, RecoveryStep::StartPage,
                         RecoveryStep::Nothing}));
}

TEST(RecoveryLedger, KnowsTheStartPageWithAQueryOrFragment) {
  RecoveryLedger ledger(START);
  EXPECT_TRUE(ledger.is_start_page(START));
  EXPECT_TRUE(ledger.is_start_page(std::string(START) + "?sin-conexion"));
  EXPECT_TRUE(ledger.is_start_page(std::string(START) + "#x"));
  EXPECT_FALSE(ledger.is_start_page(std::string(START) + "l"));
  EXPECT_FALSE(ledger.is_start_page("vantle://vantle.localhost/"));
  EXPECT_FALSE(ledger.is_start_page(PAGE));
}

}  // namespace
