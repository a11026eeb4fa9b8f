#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/icon_image.hpp"
#include "shell/bridge.hpp"
#include "shell/managed_state.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

// The web-view shell as the desktop logic sees it. src/shell/gtk implements it; the unit
// tests drive the desktop logic with a fake. Unless a member says otherwise, it is called
// on the main thread only.
namespace vantle::shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_focused() = 0;
  // Any thread: the navigation itself is carried out on the main thread.
  virtual Result<void> navigate(const support::Url& url) = 0;
};

enum class PageLoadPhase { Started, Finished };

struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  support::Url url;
  std::filesystem::path destination;  // proposed (Requested) or written (Finished)
  bool succeeded = false;             // Finished only
};

class App;

// The four web-view hooks, called on the main thread.
struct WebViewHooks {
  std::function<bool(const support::Url&)> on_navigation;                // true: go on
  std::function<void(const support::Url&)> on_new_window;                // always denied
  std::function<void(App&, const support::Url&, PageLoadPhase)> on_page_load;
  std::function<bool(const DownloadEvent&)> on_download;                 // true: go on
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string label;
  std::string page;  // embedded page name, e.g. "index.html"
  std::string title;
  double width = 0, height = 0;          // logical pixels
  double min_width = 0, min_height = 0;  // logical pixels
  bool centered = false;
  bool visible = true;
  Rgba background;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  std::string init_script;  // main frame only, before the page's scripts
  // The rules of a WebKit content filter (its JSON text), compiled and in force before the
  // first page loads; empty: none.
  std::string content_filter;
  // The one origin (as support::Url::origin() writes it) whose HTTP login challenges show
  // WebKit's dialog; every other site's are cancelled.
  std::string login_origin;
  // The application's origin (as support::Url::origin() writes it): when the main frame
  // fails to load one of its addresses for a network reason, `offline_page` shows.
  std::string app_origin;
  // The embedded page, with its query, that shows the loader page's offline view, which
  // tries again on its own timer; empty: the start page instead.
  std::string offline_page;
  WebViewHooks hooks;
};

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
  std::optional<context::IconImage> icon;
  std::function<void(App&, const std::string& item_id)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  bool close_prevented = false;  // set by a handler to keep the window open
  void prevent_close() { close_prevented = true; }
};

struct Shortcut {
  enum Modifier : std::uint32_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };
  std::uint32_t modifiers = 0;
  std::string code;  // W3C key code name, e.g. "KeyF"
  std::uint32_t id = 0;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { Pressed, Released };

// The outcome of a shortcut's registration. The desktop may ask the user before it binds
// a shortcut, so the outcome may come long after the registration was asked for.
using ShortcutRegistered = std::function<void(Result<void>)>;

// Native dialogs. Both block the calling thread (never the main thread) while the
// dialog runs on the main thread.
struct MessageDialog {
  std::string title;
  std::string message;
  bool warning = true;
  std::string yes_label, no_label, cancel_label;  // custom buttons in these places
  std::string parent_label;                       // modal to this window when it exists
};
struct MessageAnswer {
  enum class Kind { Label, Yes, No, Ok, Cancel };
  Kind kind = Kind::Cancel;
  std::string label;
};
struct FolderPicker {
  std::string title;
  std::string parent_label;
};
struct PickedFolder {
  bool is_local = true;
  std::string text;  // path bytes when local, else the URI
};

// The application object: the one value through which the desktop logic reaches the shell.
class App {
 public:
  virtual ~App() = default;

  // Any thread.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual ManagedState& state() = 0;
  virtual Result<std::filesystem::path> home_dir() = 0;
  virtual Result<std::filesystem::path> app_config_dir() = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The desktop logic's marker files: whether anything of that name exists (its metadata
  // reads, links followed), and writing one, with any missing folders, ignoring failures.
  virtual bool entry_exists(const std::filesystem::path& path) = 0;
  virtual void write_marker(const std::filesystem::path& path, std::string_view text) = 0;

  // Main thread.
  virtual Result<std::shared_ptr<Window>> build_window(WindowOptions options) = 0;
  virtual Result<void> build_tray(TrayOptions options) = 0;
  virtual Result<void> open_url(std::string_view url) = 0;  // system browser opener
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
  // Calls `done` once, on the main thread, with the outcome: before it returns or later.
  virtual void register_shortcut(const Shortcut& shortcut, ShortcutRegistered done) = 0;
  virtual Result<void> save_window_state(std::uint32_t flags) = 0;
  virtual const context::IconImage* window_icon() const = 0;
  // The context's package version in its text form ("0.5.0").
  virtual std::string package_version() const = 0;

  // Any thread but the main one; block until the dialog closes. A dialog closed without
  // a button, or one that cannot be shown, answers Cancel.
  virtual MessageAnswer show_message_dialog(const MessageDialog& dialog) = 0;
  virtual std::optional<PickedFolder> pick_folder(const FolderPicker& picker) = 0;
  // Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace vantle::shell
