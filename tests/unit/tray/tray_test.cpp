#include "window/tray.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fakes/fake_app.hpp"

namespace {

namespace fs = std::filesystem;
using vantle::shell::ShortcutState;
using vantle::shell::TrayIconEvent;
using vantle::shell::WindowEvent;
using vantle::testing::FakeApp;
using vantle::testing::FakeWindow;
using Calls = std::vector<std::string>;

const Calls SHOW = {"main.unminimize", "main.show", "main.set_focus"};
const Calls HIDE_TO_TRAY = {"app.save_window_state", "main.hide"};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TrayTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("tray-test-" + std::to_string(rd()));
    fs::create_directories(root);
    // Not created yet: notify_once must create it with its parents.
    data_dir = root / "config" / "com.vantle.desktop";
    app.config = data_dir;
    main = app.add_window("main");
  }
  void TearDown() override { fs::remove_all(root); }

  void close(FakeWindow& window) {
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    vantle::window::handle_window_event(app, window, event);
    EXPECT_EQ(event.close_prevented, window.label() == "main");
  }

  fs::path root, data_dir;
  FakeApp app;
  std::shared_ptr<FakeWindow> main;
};

TEST_F(TrayTest, FirstCloseHidesSavesThenNotifiesOnce) {
  main->visible = true;
  close(*main);
  EXPECT_FALSE(main->visible);
  Calls expected = HIDE_TO_TRAY;
  expected.push_back("app.notify");
  EXPECT_EQ(app.calls, expected);
  EXPECT_EQ(app.saved_state_flags, std::vector<std::uint32_t>{55});
  ASSERT_EQ(app.notifications.size(), 1u);
  EXPECT_EQ(app.notifications[0].first, "Vantle sigue en la bandeja");
  EXPECT_EQ(app.notifications[0].second,
            "Ábrela desde su icono. Para cerrarla del todo, elige «Salir» en su menú.");
  EXPECT_EQ(read_file(data_dir / "tray-hint-shown"), "1");

  app.calls.clear();
  main->visible = true;
  close(*main);
  EXPECT_EQ(app.calls, HIDE_TO_TRAY);
  EXPECT_EQ(app.notifications.size(), 1u);
}

TEST_F(TrayTest, CloseOfAnotherWindowOrAnotherEventIsIgnored) {
  auto other = app.add_window("other");
  close(*other);
  WindowEvent moved{WindowEvent::Kind::Other};
  vantle::window::handle_window_event(app, *main, moved);
  EXPECT_FALSE(moved.close_prevented);
  EXPECT_TRUE(app.calls.empty());
}

TEST_F(TrayTest, FailingSaveAndHideStillNotify) {
  app.failing = {"save_window_state"};
  main->failing = {"hide"};
  close(*main);
  EXPECT_EQ(app.notifications.size(), 1u);
}

TEST_F(TrayTest, MarkerRules) {
  struct Case {
    const char* name;
    std::function<void(TrayTest&)> arrange;
    bool shown;
    bool marker_written;
  };
  const std::vector<Case> cases = {
      {"no marker", [](TrayTest&) {}, true, true},
      {"marker file with other content",
       [](TrayTest& t) {
         fs::create_directories(t.data_dir);
         std::ofstream(t.data_dir / "tray-hint-shown") << "0";
       },
       false, false},
      {"folder of that name",
       [](TrayTest& t) { fs::create_directories(t.data_dir / "tray-hint-shown"); }, false, false},
      {"link to a missing target counts as unreadable",
       [](TrayTest& t) {
         fs::create_directories(t.data_dir);
         fs::create_symlink(t.root / "nowhere", t.data_dir / "tray-hint-shown");
       },
       true, true},
      {"folder lookup fails", [](TrayTest& t) { t.app.failing = {"app_data_dir"}; }, false, false},
      {"notification fails after the marker", [](TrayTest& t) { t.app.failing = {"notify"}; }, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "config");
    fs::remove_all(root / "nowhere");
    app.failing.clear();
    app.notifications.clear();
    c.arrange(*this);
    const auto notice = vantle::window::tray_hint();
    vantle::window::notify_once(app, notice.marker, notice.title, notice.body);
    EXPECT_EQ(app.notifications.size(), c.shown ? 1u : 0u);
    if (c.marker_written) {
      EXPECT_EQ(read_file(data_dir / "tray-hint-shown"), "1");
    }
  }
}

TEST_F(TrayTest, UnwritableFolderNotifiesOnEveryClose) {
  // A regular file where a parent folder should be: creation and write fail, even as root.
  std::ofstream(root / "config") << "x";
  for (int i = 0; i < 3; ++i)
    close(*main);
  EXPECT_EQ(app.notifications.size(), 3u);
  EXPECT_EQ(app.saved_state_flags.size(), 3u);
}

TEST_F(TrayTest, ShowMainWindowTriesEveryStep) {
  main->failing = {"unminimize", "show", "set_focus"};
  vantle::window::show_main_window(app);
  EXPECT_EQ(app.calls, SHOW);

  FakeApp empty;
  vantle::window::show_main_window(empty);
  EXPECT_TRUE(empty.calls.empty());
}

TEST_F(TrayTest, ToggleShortcutFollowsTheQueriesInOrder) {
  struct Case {
    const char* name;
    bool visible, minimized, focused;
    std::vector<std::string> failing;
    Calls expected;
  };
  auto with = [](Calls head, const Calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Calls V = {"main.is_visible"};
  const Calls VM = {"main.is_visible", "main.is_minimized"};
  const Calls VMF = {"main.is_visible", "main.is_minimized", "main.is_focused"};
  const std::vector<Case> cases = {
      {"hidden", false, false, false, {}, with(V, SHOW)},
      {"visible query fails", true, false, true, {"is_visible"}, with(V, SHOW)},
      {"minimised", true, true, true, {}, with(VM, SHOW)},
      {"not focused", true, false, false, {}, with(VMF, SHOW)},
      {"focused query fails", true, false, true, {"is_focused"}, with(VMF, SHOW)},
      {"visible, focused", true, false, true, {}, with(VMF, HIDE_TO_TRAY)},
      {"minimised query fails counts as not minimised",
       true,
       true,
       true,
       {"is_minimized"},
       with(VMF, HIDE_TO_TRAY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.calls.clear();
    main->visible = c.visible;
    main->minimized = c.minimized;
    main->focused = c.focused;
    main->failing = c.failing;
    vantle::window::handle_toggle_shortcut(app, vantle::window::TOGGLE_SHORTCUT,
                                           ShortcutState::Pressed);
    EXPECT_EQ(app.calls, c.expected);
  }
}

TEST_F(TrayTest, ToggleShortcutPressedTwiceHidesThenShows) {
  main->visible = main->focused = true;
  vantle::window::handle_toggle_shortcut(app, vantle::window::TOGGLE_SHORTCUT,
                                         ShortcutState::Pressed);
  EXPECT_FALSE(main->visible);
  vantle::window::handle_toggle_shortcut(app, vantle::window::TOGGLE_SHORTCUT,
                                         ShortcutState::Released);
  EXPECT_FALSE(main->visible);
  vantle::window::handle_toggle_shortcut(app, vantle::window::TOGGLE_SHORTCUT,
                                         ShortcutState::Pressed);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(app.saved_state_flags, std::vector<std::uint32_t>{55});
}

TEST_F(TrayTest, ToggleShortcutIgnoresOtherShortcutsAndAMissingWindow) {
  main->visible = main->focused = true;
  auto other_code = vantle::window::TOGGLE_SHORTCUT;
  other_code.code = "KeyG";
  auto other_mods = vantle::window::TOGGLE_SHORTCUT;
  other_mods.modifiers |= vantle::shell::Shortcut::Shift;
  auto other_id = vantle::window::TOGGLE_SHORTCUT;
  other_id.id += 1;
  for (const auto& s : {other_code, other_mods, other_id})
    vantle::window::handle_toggle_shortcut(app, s, ShortcutState::Pressed);
  EXPECT_TRUE(app.calls.empty());

  FakeApp empty;
  vantle::window::handle_toggle_shortcut(empty, vantle::window::TOGGLE_SHORTCUT,
                                         ShortcutState::Pressed);
  EXPECT_TRUE(empty.calls.empty());
}

TEST_F(TrayTest, TrayMenuEvents) {
  struct Case {
    std::string id;
    Calls expected;
    std::vector<int> exit_codes;
  };
  const std::vector<Case> cases = {
      {"open", SHOW, {}}, {"hide", {"main.hide"}, {}}, {"quit", {"app.exit"}, {0}},
      {"Quit", {}, {}},   {"open ", {}, {}},           {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    app.calls.clear();
    app.exit_codes.clear();
    vantle::window::handle_tray_menu_event(app, c.id);
    EXPECT_EQ(app.calls, c.expected);
    EXPECT_EQ(app.exit_codes, c.exit_codes);
  }
  FakeApp empty;
  vantle::window::handle_tray_menu_event(empty, "hide");
  EXPECT_TRUE(empty.calls.empty());
}

TEST_F(TrayTest, OnlyTheReleaseOfALeftClickShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;
  const std::vector<std::pair<TrayIconEvent, bool>> cases = {
      {{K::Click, B::Left, S::Up}, true},        {{K::Click, B::Left, S::Down}, false},
      {{K::Click, B::Right, S::Up}, false},      {{K::Click, B::Middle, S::Up}, false},
      {{K::DoubleClick, B::Left, S::Up}, false}, {{K::Enter, B::Left, S::Up}, false},
      {{K::Move, B::Left, S::Up}, false},        {{K::Leave, B::Left, S::Up}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    app.calls.clear();
    vantle::window::handle_tray_icon_event(app, cases[i].first);
    EXPECT_EQ(app.calls, cases[i].second ? SHOW : Calls{});
  }
}

TEST_F(TrayTest, SecondInstanceShowsTheWindowAndIgnoresItsArguments) {
  vantle::window::handle_second_instance(app, {"vantle", "--quit", "/etc/passwd"}, "/tmp");
  EXPECT_EQ(app.calls, SHOW);
}

TEST_F(TrayTest, BuildTrayGivesTheMenuTheIconAndTheHandlers) {
  app.icon = vantle::context::IconImage{{1, 2, 3, 4}, 1, 1};
  ASSERT_TRUE(vantle::window::build_tray(app));
  ASSERT_TRUE(app.tray);
  const auto& t = *app.tray;
  EXPECT_EQ(t.id, "main");
  EXPECT_EQ(t.tooltip, "Vantle");
  EXPECT_FALSE(t.menu_on_left_click);
  ASSERT_TRUE(t.icon);
  EXPECT_EQ(t.icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));

  ASSERT_EQ(t.menu.size(), 4u);
  struct Want {
    bool separator;
    const char* id;
    const char* label;
    std::optional<std::string> accel;
  };
  const Want want[] = {{false, "open", "Abrir Vantle", "CmdOrCtrl+Alt+F"},
                       {false, "hide", "Ocultar", std::nullopt},
                       {true, "", "", std::nullopt},
                       {false, "quit", "Salir", std::nullopt}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.menu[i].separator, want[i].separator);
    EXPECT_EQ(t.menu[i].id, want[i].id);
    EXPECT_EQ(t.menu[i].label, want[i].label);
    EXPECT_TRUE(t.menu[i].enabled);
    EXPECT_EQ(t.menu[i].accelerator, want[i].accel);
  }

  app.calls.clear();
  t.on_icon_event(app, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                        TrayIconEvent::ButtonState::Up});
  t.on_menu_event(app, "quit");
  Calls expected = SHOW;
  expected.push_back("app.exit");
  EXPECT_EQ(app.calls, expected);
}

TEST_F(TrayTest, BuildTrayWithoutIconAndItsFailure) {
  ASSERT_TRUE(vantle::window::build_tray(app));
  EXPECT_FALSE(app.tray->icon);
  EXPECT_EQ(app.tray->menu.size(), 4u);

  app.failing = {"build_tray"};
  auto r = vantle::window::build_tray(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "build_tray failed");
}

TEST_F(TrayTest, RefusedShortcutWarnsOnceAcrossStarts) {
  app.failing = {"register_shortcut"};
  vantle::window::register_toggle_shortcut(app);
  ASSERT_EQ(app.notifications.size(), 1u);
  EXPECT_EQ(app.notifications[0].first, "El atajo Ctrl+Alt+F no está disponible");
  EXPECT_EQ(app.notifications[0].second,
            "Otra app lo está usando o el sistema no permite atajos globales. Vantle sigue en "
            "la bandeja.");
  EXPECT_EQ(read_file(data_dir / "shortcut-warning-shown"), "1");
  // The tray hint keeps its own marker.
  EXPECT_FALSE(fs::exists(data_dir / "tray-hint-shown"));

  vantle::window::register_toggle_shortcut(app);  // the next start
  EXPECT_EQ(app.notifications.size(), 1u);
}

// The desktop may answer long after the registration was asked for (its dialog waits for the
// user): a late refusal warns once as a refusal at once does, a late binding shows nothing.
TEST_F(TrayTest, LateShortcutOutcome) {
  app.defer_shortcut_outcome = true;
  vantle::window::register_toggle_shortcut(app);
  ASSERT_TRUE(app.shortcut_outcome);
  EXPECT_TRUE(app.notifications.empty());
  EXPECT_FALSE(fs::exists(data_dir / "shortcut-warning-shown"));
  app.shortcut_outcome(vantle::fail("el portal de atajos no contestó a tiempo"));
  ASSERT_EQ(app.notifications.size(), 1u);
  EXPECT_EQ(app.notifications[0].first, "El atajo Ctrl+Alt+F no está disponible");
  EXPECT_EQ(read_file(data_dir / "shortcut-warning-shown"), "1");

  vantle::window::register_toggle_shortcut(app);  // the next start
  app.shortcut_outcome(vantle::fail("el portal de atajos rechazó la petición"));
  EXPECT_EQ(app.notifications.size(), 1u);

  fs::remove(data_dir / "shortcut-warning-shown");
  vantle::window::register_toggle_shortcut(app);
  app.shortcut_outcome({});
  EXPECT_EQ(app.notifications.size(), 1u);
  EXPECT_FALSE(fs::exists(data_dir / "shortcut-warning-shown"));
}

TEST_F(TrayTest, RegisteredShortcutShowsNothing) {
  vantle::window::register_toggle_shortcut(app);
  ASSERT_EQ(app.shortcuts.size(), 1u);
  const auto& s = app.shortcuts[0];
  EXPECT_EQ(s, vantle::window::TOGGLE_SHORTCUT);
  EXPECT_EQ(s.modifiers, vantle::shell::Shortcut::Control | vantle::shell::Shortcut::Alt);
  EXPECT_EQ(s.code, "KeyF");
  EXPECT_TRUE(app.notifications.empty());
}

}  // namespace
