/*
 * Tests setup_app against FakeApp, which records each call by name in app.calls, keeps the windows
 * it built and the managed state, and fails the app operations named in its failing list.
 * step_calls reduces that record to the five calls whose order matters, so each test compares only
 * the sequence of window build, show, focus, tray and shortcut registration. SetupTest gives every
 * test a fresh temporary tree whose home and config subfolders the fake reports. WindowFailingApp
 * makes the built main window fail chosen operations. The tests cover the window options, the
 * navigation hooks, an existing SkillsState, stopping at the first failure and a refused shortcut.
 */
#include "window/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "start_url.hpp"
#include "fakes/fake_app.hpp"
#include "policy/main_frame_filter.hpp"
#include "policy/url_policy.hpp"
#include "skills/state.hpp"
#include "skills/temp_tree.hpp"

namespace {

using vantle::testing::FakeApp;

// The policy every test passes; its first field is the production start URL, which on_navigation
// accepts in the hooks test below.
vantle::policy::NavigationPolicy test_policy() {
  return {*vantle::support::Url::parse(vantle::build::PRODUCTION_URL), std::nullopt, false};
}

// The calls of the setup step that matter for its order, in the order they were made.
std::vector<std::string> step_calls(const FakeApp& app) {
  // Only membership in this list matters; the output keeps the order of app.calls, so a call made
  // out of turn shows up as a mismatch.
  static const std::vector<std::string> steps{"app.build_window", "main.show", "main.set_focus",
                                              "app.build_tray", "app.register_shortcut"};
  std::vector<std::string> out;
  for (const auto& call : app.calls)
    if (std::find(steps.begin(), steps.end(), call) != steps.end())
      out.push_back(call);
  return out;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Home and config sit under the per-test root, so the skills paths checked below can be
    // derived from the folder.
    folder = tree.root();
    app.home = folder / "home";
    app.config = folder / "config";
  }

  // A fresh random folder: the sanitizer builds run without address randomisation, so an
  // address-derived name is the same in every test process that ctest runs at once.
  vantle::test::TempTree tree;
  std::filesystem::path folder;
  FakeApp app;
};

TEST_F(SetupTest, RunsItsPartsInOrderAndBuildsTheMainWindowAsSpecified) {
  ASSERT_TRUE(vantle::window::setup_app(app, test_policy()));
  EXPECT_EQ(step_calls(app),
            (std::vector<std::string>{"app.build_window", "main.show", "main.set_focus",
                                      "app.build_tray", "app.register_shortcut"}));

  // Setup registers a SkillsState built from the fake's folders: home_dir is the home folder and
  // roots_file is skills-roots.json inside the config folder.
  auto state = app.managed.get<vantle::skills::SkillsState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->home_dir, (folder / "home").string());
  EXPECT_EQ(state->roots_file, (folder / "config" / "skills-roots.json").string());

  ASSERT_EQ(app.built_windows.size(), 1u);
  const auto& w = app.built_windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Vantle");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280.0, 820.0));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(960.0, 640.0));
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.visible) << "built hidden, shown only once the build succeeded";
  EXPECT_EQ(std::vector<int>({w.background.r, w.background.g, w.background.b, w.background.a}),
            std::vector<int>({10, 10, 10, 255}));
  EXPECT_FALSE(w.drag_drop);
  EXPECT_TRUE(w.zoom_hotkeys);
  EXPECT_NE(w.init_script.find(std::string("\"") + vantle::build::PRODUCTION_URL + "\""),
            std::string::npos);
  EXPECT_EQ(w.init_script.find("/*START*/"), std::string::npos);
  // The content filter is the policy's, and only the application sees login dialogs.
  EXPECT_EQ(w.content_filter, vantle::policy::main_frame_filter_rules());
  EXPECT_EQ(w.login_origin, vantle::policy::APP_ORIGIN);
  // The application's own failed loads show the loader page's offline view.
  EXPECT_EQ(w.app_origin, vantle::policy::APP_ORIGIN);
  EXPECT_EQ(w.offline_page, "index.html?sin-conexion");
  EXPECT_TRUE(app.windows.at("main")->visible);
  EXPECT_TRUE(app.windows.at("main")->focused);
}

TEST_F(SetupTest, TheHooksAreAttachedWithThePolicy) {
  ASSERT_TRUE(vantle::window::setup_app(app, test_policy()));
  const auto& hooks = app.built_windows.front().hooks;
  ASSERT_TRUE(hooks.on_navigation && hooks.on_new_window && hooks.on_page_load &&
              hooks.on_download);
  auto outside = *vantle::support::Url::parse("https://outside.example/page");
  EXPECT_FALSE(hooks.on_navigation(outside));
  EXPECT_TRUE(hooks.on_navigation(*vantle::support::Url::parse(vantle::build::PRODUCTION_URL)));
  EXPECT_TRUE(
      hooks.on_navigation(*vantle::support::Url::parse("vantle://vantle.localhost/index.html")));
  EXPECT_EQ(app.opened_urls, std::vector<std::string>{"https://outside.example/page"});
}

TEST_F(SetupTest, ASkillsStateAlreadyRegisteredStays) {
  // Registered before setup runs; the check compares pointers, so setup must keep this very object
  // rather than replace it.
  auto first = vantle::skills::make_skills_state("/elsewhere", "/elsewhere/config");
  app.managed.manage(first);
  ASSERT_TRUE(vantle::window::setup_app(app, test_policy()));
  EXPECT_EQ(app.managed.get<vantle::skills::SkillsState>(), first);
}

// A fake whose built window fails the operations named in `window_failing`.
class WindowFailingApp : public FakeApp {
 public:
  std::vector<std::string> window_failing;
  // Hands the failing list to the main window only when the base build succeeded, so the window
  // operations that follow fail on request.
  vantle::Result<std::shared_ptr<vantle::shell::Window>> build_window(
      vantle::shell::WindowOptions options) override {
    auto built = FakeApp::build_window(std::move(options));
    if (built)
      windows.at("main")->failing = window_failing;
    return built;
  }
};

TEST_F(SetupTest, TheFirstFailingPartEndsTheStep) {
  struct Case {
    std::string failing;  // an operation of the app, or "main.<operation>" of the window
    std::vector<std::string> calls;
    bool state_registered;
  };
  // Each case gives the failing part, the step calls expected up to and including it, and whether
  // the state was registered. home_dir and app_config_dir fail before any step call and before the
  // state exists; from build_window on, the state is already registered.
  const std::vector<Case> cases{
      {"home_dir", {}, false},
      {"app_config_dir", {}, false},
      {"build_window", {"app.build_window"}, true},
      {"main.show", {"app.build_window", "main.show"}, true},
      {"main.set_focus", {"app.build_window", "main.show", "main.set_focus"}, true},
      {"build_tray", {"app.build_window", "main.show", "main.set_focus", "app.build_tray"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    WindowFailingApp fake;
    fake.home = app.home;
    fake.config = app.config;
    // The "main." prefix routes the failure to the window: substr(5) turns "main.show" into
    // "show".
    if (c.failing.starts_with("main.")) {
      fake.window_failing.push_back(c.failing.substr(5));
    } else {
      fake.failing.push_back(c.failing);
    }
    auto result = vantle::window::setup_app(fake, test_policy());
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(step_calls(fake), c.calls);
    EXPECT_EQ(fake.managed.get<vantle::skills::SkillsState>() != nullptr, c.state_registered);
    // The window was built hidden, so a failed show leaves it invisible.
    if (c.failing == "main.show") {
      EXPECT_FALSE(fake.windows.at("main")->visible) << "the window stays hidden";
    }
  }
}

// A failed shortcut registration still returns success, and that registration is still the last
// step recorded.
TEST_F(SetupTest, ARefusedShortcutDoesNotStopStartUp) {
  app.failing.push_back("register_shortcut");
  EXPECT_TRUE(vantle::window::setup_app(app, test_policy()));
  EXPECT_EQ(step_calls(app).back(), "app.register_shortcut");
}

}  // namespace
