/*
 * Tests navigation::make_web_view_hooks and its helpers against FakeApp. A parameterised table
 * fixes, for each kind of address, the answers of on_navigation, on_new_window and on_download,
 * and whether the system browser gets the address. The PageLoad fixture checks on_page_load. It
 * remembers the last finished application page, and when a data or blob page starts loading it
 * queues, through Spawn, a task that sends the "main" window back there, or to the production
 * start URL when nothing is remembered. Tasks holds those tasks until a test runs them, and the
 * last test runs one through run_time_spawn on another thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "start_url.hpp"
#include "fakes/fake_app.hpp"
#include "navigation/hooks.hpp"

namespace {

using vantle::shell::DownloadEvent;
using vantle::shell::PageLoadPhase;
using vantle::support::Url;
using vantle::testing::FakeApp;
namespace navigation = vantle::navigation;

// The application origin, used to build in-app addresses for the cases below.
const std::string APP = vantle::build::APP_ORIGIN;

// A parse failure fails the test, but this returns "about:invalid" so the test can carry on.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : *Url::parse("about:invalid");
}

vantle::policy::NavigationPolicy make_policy() {
  return {url(vantle::build::PRODUCTION_URL), std::nullopt, false};
}

// Collects the tasks that the page-load hook starts, to run them when the test says so.
struct Tasks {
  std::vector<std::function<void()>> queued;
  // The returned Spawn only queues the task, so nothing runs until run_all.
  navigation::Spawn spawn() {
    return [this](std::function<void()> task) { queued.push_back(std::move(task)); };
  }
  void run_all() {
    // Moves the queue out before running it, so any task queued while these run waits for the next
    // run_all.
    auto now = std::move(queued);
    queued.clear();
    for (auto& task : now)
      task();
  }
};

struct Answers {
  std::string url;
  bool navigation;        // handle_navigation's answer
  bool navigation_opens;  // ... and whether it handed the URL to the system browser
  bool new_window_opens;  // handle_new_window hands it to the system browser
  bool download;          // handle_download's answer to a request
};
// Lets gtest name each table row by its URL alone in failure output.
void PrintTo(const Answers& a, std::ostream* os) {
  *os << a.url;
}

class HookAnswers : public ::testing::TestWithParam<Answers> {};

TEST_P(HookAnswers, FollowTheKindOfTheAddress) {
  const auto& c = GetParam();
  FakeApp app;
  Tasks tasks;
  auto hooks = navigation::make_web_view_hooks(app, make_policy(), tasks.spawn());
  const Url target = url(c.url);

  // For example, an external https page is refused here and handed to the system browser, while a
  // blob from another origin is refused and not opened.
  EXPECT_EQ(hooks.on_navigation(target), c.navigation);
  EXPECT_EQ(app.opened_urls,
            c.navigation_opens ? std::vector{target.href()} : std::vector<std::string>{});
  // Cleared so that the new-window check below sees only its own call.
  app.opened_urls.clear();

  hooks.on_new_window(target);
  EXPECT_EQ(app.opened_urls,
            c.new_window_opens ? std::vector{target.href()} : std::vector<std::string>{});

  // A download request gets the table's answer, which depends on the address alone.
  EXPECT_EQ(
      hooks.on_download(DownloadEvent{DownloadEvent::Kind::Requested, target, "/tmp/x", false}),
      c.download);
  // No answer ever builds a window of its own.
  EXPECT_TRUE(app.built_windows.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, HookAnswers, ::testing::Values(
    Answers{APP + "/dashboard", true, false, true, true},
    Answers{APP + "/files/report.pdf?x=1", true, false, true, true},
    Answers{"https://github.com/login/oauth/authorize", true, false, true, false},
    Answers{"https://accounts.google.com/o/oauth2/auth", true, false, true, false},
    Answers{"vantle://vantle.localhost/index.html", true, false, false, false},
    Answers{"about:blank", true, false, false, false},
    Answers{"blob:" + APP + "/7d1e-uuid", true, false, false, true},
    Answers{"blob:https://example.com/7d1e-uuid", false, false, false, false},
    Answers{"blob:null/7d1e-uuid", false, false, false, false},
    Answers{"data:text/html,<h1>x</h1>", false, false, false, false},
    Answers{"https://example.com/a b?q#frag", false, true, true, false},
    Answers{"http://" + std::string(vantle::build::PRODUCTION_HOST) + "/dashboard",
            false, true, true, false},
    Answers{"mailto:someone@example.com?subject=Hola", false, true, true, false},
    Answers{"tel:+34600000000", false, true, true, false},
    Answers{"file:///etc/passwd", false, false, false, false},
    Answers{"ftp://example.com/x", false, false, false, false},
    Answers{"ws://example.com/socket", false, false, false, false},
    Answers{"javascript:alert(1)", false, false, false, false}));
// clang-format on

TEST(Hooks, SystemBrowserGetsTheFullSerialisedText) {
  FakeApp app;
  // Scheme and host are lowercased, the default port 443 is dropped, the space and the non-ASCII
  // character are percent-encoded, and the fragment is kept.
  navigation::open_in_system_browser(app, url("HTTPS://Example.COM:443/a b?q=é#frag"));
  EXPECT_EQ(app.opened_urls, std::vector<std::string>{"https://example.com/a%20b?q=%C3%A9#frag"});
}

TEST(Hooks, ABrowserThatFailsChangesNoAnswer) {
  FakeApp app;
  app.failing = {"open_url"};
  auto hooks = navigation::make_web_view_hooks(app, make_policy(), Tasks{}.spawn());
  EXPECT_FALSE(hooks.on_navigation(url("https://example.com/")));
  hooks.on_new_window(url("https://example.com/"));
  // The open_url failure changes neither answer, and both attempts are still recorded.
  EXPECT_EQ(app.opened_urls.size(), 2u);
}

TEST(Hooks, AFinishedDownloadAlwaysGoesOn) {
  const auto policy = make_policy();
  // A finished download is accepted whatever its source, even a data address.
  for (const char* source : {"https://example.com/x.zip", "data:,x"}) {
    EXPECT_TRUE(navigation::handle_download(
        policy, DownloadEvent{DownloadEvent::Kind::Finished, url(source), "/tmp/x.zip", false}))
        << source;
  }
}

class PageLoad : public ::testing::Test {
 protected:
  FakeApp app;
  Tasks tasks;
  // The "main" window exists before the hooks are made, and it is the window a stray page sends
  // back.
  std::shared_ptr<vantle::testing::FakeWindow> main = app.add_window("main");
  vantle::shell::WebViewHooks hooks =
      navigation::make_web_view_hooks(app, make_policy(), tasks.spawn());

  // Reports a load and runs whatever task it started.
  void load(const std::string& address, PageLoadPhase phase) {
    // Runs any queued task right after the load, so its navigation is visible at once.
    hooks.on_page_load(app, url(address), phase);
    tasks.run_all();
  }
  // Where a stray page sends the window now.
  std::string back_target() {
    // A data page that starts loading queues a navigation back. This returns where it went, or an
    // empty string if nothing navigated.
    main->navigations.clear();
    load("data:text/html,x", PageLoadPhase::Started);
    return main->navigations.empty() ? "" : main->navigations.back();
  }
};

TEST_F(PageLoad, BeforeAnyApplicationPageAStrayPageGoesToTheStartUrl) {
  // A loader page on the custom scheme is neither remembered nor sent back, and no task is queued.
  load("vantle://vantle.localhost/index.html", PageLoadPhase::Started);
  load("vantle://vantle.localhost/index.html", PageLoadPhase::Finished);
  EXPECT_TRUE(tasks.queued.empty());
  EXPECT_TRUE(main->navigations.empty());
  EXPECT_EQ(back_target(), vantle::build::PRODUCTION_URL);
}

TEST_F(PageLoad, OnlyAFinishedApplicationPageIsRemembered) {
  load(APP + "/dashboard", PageLoadPhase::Finished);
  load(APP + "/skills?x=1#top", PageLoadPhase::Started);  // started only
  // Only the finished load counts; a page that has only started loading is not remembered.
  EXPECT_EQ(back_target(), APP + "/dashboard");

  for (const char* other : {"https://github.com/login", "https://example.com/",
                            "vantle://vantle.localhost/index.html", "about:blank"}) {
    // Finished external, loader and blank pages leave the remembered application page as it was.
    load(other, PageLoadPhase::Finished);
  }
  EXPECT_EQ(back_target(), APP + "/dashboard");

  load(APP + "/skills?x=1#top", PageLoadPhase::Finished);
  // The remembered address keeps its query and fragment.
  EXPECT_EQ(back_target(), APP + "/skills?x=1#top");
}

TEST_F(PageLoad, OnlyInertPagesAndApplicationBlobsStartingToLoadNavigateBack) {
  load(APP + "/dashboard", PageLoadPhase::Finished);
  struct Case {
    std::string url;
    PageLoadPhase phase;
    bool back;
  };
  const Case cases[] = {
      {"blob:" + APP + "/7d1e", PageLoadPhase::Started, true},
      {"blob:https://example.com/7d1e", PageLoadPhase::Started, true},
      {"data:application/pdf;base64,AAAA", PageLoadPhase::Started, true},
      {"blob:" + APP + "/7d1e", PageLoadPhase::Finished, false},
      {"data:,x", PageLoadPhase::Finished, false},
      {"about:blank", PageLoadPhase::Started, false},
      {"https://example.com/", PageLoadPhase::Started, false},
      {"file:///tmp/x", PageLoadPhase::Started, false},
      {APP + "/dashboard", PageLoadPhase::Started, false},
  };
  for (const auto& c : cases) {
    main->navigations.clear();
    load(c.url, c.phase);
    EXPECT_EQ(main->navigations,
              c.back ? std::vector<std::string>{APP + "/dashboard"} : std::vector<std::string>{})
        << c.url;
  }
}

// The hook only queues the task, and no navigation happens until the task runs.
TEST_F(PageLoad, TheHookStartsTheTaskAndNeverRunsItItself) {
  hooks.on_page_load(app, url("data:,x"), PageLoadPhase::Started);
  EXPECT_EQ(tasks.queued.size(), 1u);
  EXPECT_TRUE(main->navigations.empty());
}

TEST_F(PageLoad, EachSetOfHooksHasItsOwnLastApplicationUrl) {
  load(APP + "/dashboard/elsewhere", PageLoadPhase::Finished);
  // A new set of hooks starts with nothing remembered, so its stray page goes to the start URL,
  // not the page the first set remembered.
  auto fresh = navigation::make_web_view_hooks(app, make_policy(), tasks.spawn());
  fresh.on_page_load(app, url("data:,x"), PageLoadPhase::Started);
  tasks.run_all();
  EXPECT_EQ(main->navigations, std::vector<std::string>{vantle::build::PRODUCTION_URL});
}

TEST(NavigateMain, WithoutAMainWindowTheTaskEndsWithoutEffect) {
  FakeApp app;
  auto other = app.add_window("settings");
  navigation::navigate_main_task(app, url(APP + "/dashboard"));
  EXPECT_TRUE(other->navigations.empty());
  // With no "main" window the task neither navigates nor calls anything on the app.
  EXPECT_TRUE(app.calls.empty());
}

TEST(NavigateMain, AFailedNavigationIsDropped) {
  FakeApp app;
  auto main = app.add_window("main");
  main->failing = {"navigate"};
  navigation::navigate_main_task(app, url(APP + "/dashboard"));
  // A failed navigation is recorded once, with no retry and no other call after it.
  EXPECT_EQ(app.calls, std::vector<std::string>{"main.navigate"});
}

TEST(NavigateMain, TheDefaultSpawnRunsTheTaskOnTheRunTime) {
  FakeApp app;
  auto main = app.add_window("main");
  // Shared, so that the worker may still hold it after the test has read the result.
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  auto worker = ran->get_future();
  auto base = navigation::run_time_spawn();
  // Wraps run_time_spawn so the test learns the worker thread's id. set_value runs after the task,
  // so a ready future means the navigation has happened.
  navigation::Spawn spawn = [&base, ran](std::function<void()> task) {
    base([ran, task = std::move(task)] {
      task();
      ran->set_value(std::this_thread::get_id());
    });
  };
  auto hooks = navigation::make_web_view_hooks(app, make_policy(), spawn);
  hooks.on_page_load(app, url("data:,x"), PageLoadPhase::Started);
  // get() blocks until the task has finished on the worker.
  EXPECT_TRUE(worker.get() != std::this_thread::get_id()) << "ran on the calling thread";
  // The worker pushed the navigation under app.mutex, so it is read under the same lock.
  std::lock_guard lock(app.mutex);
  EXPECT_EQ(main->navigations, std::vector<std::string>{vantle::build::PRODUCTION_URL});
}

}  // namespace
