/*
 * Saves and restores the geometry and state of GTK windows in a file, keyed by label. track()
 * creates a heap Tracked record for each window, connects configure, window-state and destroy
 * handlers to it, and then applies whatever the file holds for that label. The handlers keep the
 * record's normal geometry and its maximised and full-screen flags up to date. save() merges each
 * record's current() into the file text and replaces the file. A record is freed when its window
 * is destroyed, or by the store's destructor, which disconnects its handlers first.
 */
#include "shell/gtk/window_state.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "os/fs.hpp"

namespace vantle::shell::gtk {

namespace {

// Returns an empty string when the file cannot be opened, so a missing file reads the same as an
// empty one.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// One record per tracked window. The store pointer lets the destroy handler remove the record from
// the store's windows_ list.
struct WindowStateStore::Tracked {
  WindowStateStore* store = nullptr;
  GtkWindow* window = nullptr;
  std::string label;
  WindowGeometry normal;  // the last size and position outside maximised and full screen
  bool maximized = false;
  bool fullscreen = false;
  gulong configure_id = 0, state_id = 0, destroy_id = 0;

  // A window with no GDK window yet counts as normal unless the flags say otherwise.
  bool in_normal_state() const {
    if (maximized || fullscreen)
      return false;
    // The configure event of a maximise can come before its state event; the GDK window
    // may know already.
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
    return !w || (gdk_window_get_state(w) &
                  (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
  }

  // Records nothing while the window is maximised, full screen or unmapped, so those sizes never
  // overwrite the normal geometry.
  void remember_normal_geometry() {
    if (!in_normal_state() || !gtk_widget_get_mapped(GTK_WIDGET(window)))
      return;
    gtk_window_get_size(window, &normal.width, &normal.height);
    gtk_window_get_position(window, &normal.x, &normal.y);
  }

  // Refreshes the normal geometry first, then overlays the live flags. A maximised window
  // therefore reports its last normal size, not the maximised one.
  WindowGeometry current() {
    remember_normal_geometry();
    WindowGeometry g = normal;
    g.maximized = maximized;
    g.fullscreen = fullscreen;
    g.decorated = gtk_window_get_decorated(window);
    g.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    return g;
  }
};

namespace {

// Returning FALSE lets GTK's default handling of the event go on.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept {
  static_cast<WindowStateStore::Tracked*>(data)->remember_normal_geometry();
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
  auto* t = static_cast<WindowStateStore::Tracked*>(data);
  // Both flags are taken from the new state. Leaving full screen clears fullscreen even if no
  // other event follows.
  t->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  t->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// Whether a saved frame still overlaps a monitor: a position saved on a screen that is gone
// would put the window out of reach.
bool on_some_monitor(GtkWindow* window, const WindowGeometry& g) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    // The frame is at least 1x1, so a saved 0x0 frame at (100,100) is tested as a 1x1 frame there.
    const GdkRectangle frame{g.x, g.y, std::max(g.width, 1), std::max(g.height, 1)};
    if (gdk_rectangle_intersect(&area, &frame, nullptr))
      return true;
  }
  return false;
}

}  // namespace

// If config_dir failed, file_ keeps its error: track() then restores nothing, and save() returns
// that error.
WindowStateStore::WindowStateStore(Result<std::filesystem::path> config_dir, std::uint32_t flags,
                                   std::vector<std::string> denylist,
                                   std::optional<std::string> filename)
    : file_(config_dir ? Result<std::filesystem::path>(*config_dir /
                                                       filename.value_or(".window-state.json"))
                       : Result<std::filesystem::path>(fail(config_dir.error()))),
      flags_(flags),
      denylist_(std::move(denylist)) {}

// Each handler is disconnected before its record is deleted, so no handler can run on a freed
// record.
WindowStateStore::~WindowStateStore() {
  for (Tracked* t : windows_) {
    g_signal_handler_disconnect(t->window, t->configure_id);
    g_signal_handler_disconnect(t->window, t->state_id);
    g_signal_handler_disconnect(t->window, t->destroy_id);
    delete t;
  }
}

void WindowStateStore::track(GtkWindow* window, const std::string& label) {
  // A denylisted label gets no record, so it is never restored or saved.
  if (std::find(denylist_.begin(), denylist_.end(), label) != denylist_.end())
    return;
  // The window's present geometry is the normal geometry until something saved replaces it.
  auto* t = new Tracked{this, window, label, {}, false, false, 0, 0, 0};
  gtk_window_get_size(window, &t->normal.width, &t->normal.height);
  gtk_window_get_position(window, &t->normal.x, &t->normal.y);
  t->normal.decorated = gtk_window_get_decorated(window);
  windows_.push_back(t);
  t->configure_id = g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), t);
  t->state_id = g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), t);
  // Swapped connection: the record is the callback's first argument. The callback unlinks the
  // record and deletes it.
  t->destroy_id = g_signal_connect_swapped(
      window, "destroy", G_CALLBACK(+[](gpointer data) noexcept {
        auto* tracked = static_cast<Tracked*>(data);
        auto& list = tracked->store->windows_;
        list.erase(std::remove(list.begin(), list.end(), tracked), list.end());
        delete tracked;
      }),
      t);

  if (!file_)
    return;
  const auto saved = parse_window_state(read_all(*file_), label, flags_, t->normal);
  if (!saved)
    return;
  const auto& g = saved->geometry;
  if (saved->present & StateDecorations)
    gtk_window_set_decorated(window, g.decorated);
  if (saved->present & StateSize) {
    // Updating normal as well means a save before the next configure event writes the restored
    // size.
    gtk_window_resize(window, g.width, g.height);
    t->normal.width = g.width;
    t->normal.height = g.height;
  }
  // A position is restored only if it overlaps a present monitor; otherwise the builder's
  // placement stays.
  if ((saved->present & StatePosition) && on_some_monitor(window, g)) {
    // A saved position replaces the builder's centring.
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, g.x, g.y);
    t->normal.x = g.x;
    t->normal.y = g.y;
  }
  if ((saved->present & StateMaximized) && g.maximized)
    gtk_window_maximize(window);
  if ((saved->present & StateFullscreen) && g.fullscreen)
    gtk_window_fullscreen(window);
  if (saved->present & StateVisible) {
    if (g.visible)
      gtk_widget_show(GTK_WIDGET(window));
    else
      gtk_widget_hide(GTK_WIDGET(window));
  }
}

Result<void> WindowStateStore::save(std::uint32_t flags) {
  if (!file_)
    return fail(file_.error());
  const auto& path = *file_;
  std::string text = read_all(path);
  // Starts from the file's current text and merges each window's entry into it in turn.
  for (Tracked* t : windows_)
    text = merge_window_state(text, t->label, t->current(), flags);
  std::error_code ec;
  // Any error is ignored here; replace_file reports the failure if the folder is still missing.
  std::filesystem::create_directories(path.parent_path(), ec);
  // Through a file beside it, so a crash or power cut leaves the old state or the new one.
  auto written = os::replace_file(path.string(), text);
  if (!written) {
    // A failure while writing gets its own message; a failure at any other stage gets the general
    // one.
    if (written.error().stage == os::AtomicWriteError::Stage::Write)
      return fail("no se pudo escribir " + path.string());
    return fail("no se pudo guardar " + path.string());
  }
  return {};
}

}  // namespace vantle::shell::gtk
