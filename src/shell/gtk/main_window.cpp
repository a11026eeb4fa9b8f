#include "shell/gtk/main_window.hpp"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "shell/gtk/command_bridge.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/local_scheme.hpp"
#include "shell/gtk/main_thread.hpp"
#include "os/app_folders.hpp"
#include "os/fs.hpp"

namespace vantle::shell::gtk {
namespace {

// The zoom steps that Ctrl and plus or minus walk through, as browsers offer them.
constexpr std::array<double, 15> ZOOM_LEVELS{0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1, 1.25,
                                             1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};

std::optional<support::Url> parse(const char* text) {
  if (!text)
    return std::nullopt;
  auto url = support::Url::parse(text);
  if (!url)
    return std::nullopt;
  return *url;
}

std::string css_colour(const Rgba& c) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%u,%u,%u,%.4f)", c.r, c.g, c.b, c.a / 255.0);
  return buffer;
}

GdkRGBA gdk_colour(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// An origin as support::Url::origin() writes it (WebKit's own text names a default port 0).
std::string origin_of(WebKitSecurityOrigin* origin) {
  const char* protocol = webkit_security_origin_get_protocol(origin);
  const char* host = webkit_security_origin_get_host(origin);
  if (!protocol || !host)
    return {};
  std::string text = std::string(protocol) + "://" + host;
  if (const guint16 port = webkit_security_origin_get_port(origin))
    text += ":" + std::to_string(port);
  auto url = support::Url::parse(text);
  return url ? url->origin() : std::string();
}

// A navigation's request says which kind of document it fetches (Fetch Metadata): a top-level
// "document" for the main frame, "iframe" or "frame" for a frame. A request without the
// header is taken as the main frame's.
bool is_main_frame_request(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  return !dest || g_ascii_strcasecmp(dest, "document") == 0;
}

bool is_web(const support::Url& url) {
  return url.scheme() == "http" || url.scheme() == "https";
}

MainWindow* self_of(gpointer p) {
  return static_cast<MainWindow*>(p);
}

// WebKit's error for a load that a content filter refused; its public enum does not name it.
constexpr int CONTENT_FILTER_BLOCKED = 104;

LoadFailure failure_of(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return LoadFailure::Cancelled;
  if (error->domain == WEBKIT_POLICY_ERROR) {
    if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
      return LoadFailure::PolicyChanged;
    return error->code == CONTENT_FILTER_BLOCKED ? LoadFailure::ContentFilter
                                                 : LoadFailure::Policy;
  }
  if (error->domain == WEBKIT_PLUGIN_ERROR)
    return LoadFailure::Plugin;
  return LoadFailure::Network;
}

// A handler never lets an exception out into GLib; one it swallows leaves a trace.
void trace_swallowed(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Vantle: error descartado en %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "Vantle: error descartado en %s\n", where);
  }
}

using WeakWindow = std::weak_ptr<MainWindow>;

void delete_weak_window(gpointer data, GClosure*) {
  delete static_cast<WeakWindow*>(data);
}

std::shared_ptr<MainWindow> lock_window(gpointer data) {
  return static_cast<WeakWindow*>(data)->lock();
}

// Activating a link would otherwise open a connection to its site, and a TLS handshake that
// names the host, before the navigation is judged.
void disable_link_preconnect(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id && std::string_view(id) == "LinkPreconnect")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// A compiled filter's store: a folder of the program's cache.
std::string filter_store_folder() {
  auto cache = os::cache_folder();
  return cache ? *cache + "/content-filters" : std::string();
}

// What a pending filter compilation needs when it ends: the window may have gone by then.
struct FilterCompilation {
  std::weak_ptr<MainWindow> window;
};

}  // namespace

MainWindow::MainWindow(GtkApp& app, WindowOptions options)
    : app_(app),
      options_(std::move(options)),
      label_(options_.label),
      frame_(std::string(LOCAL_SCHEME_URL_PREFIX) + options_.page,
             options_.offline_page.empty()
                 ? std::string()
                 : std::string(LOCAL_SCHEME_URL_PREFIX) + options_.offline_page,
             options_.app_origin) {}

MainWindow::~MainWindow() {
  disconnect_signals();
  if (download_handler_)
    g_signal_handler_disconnect(app_.web_context(), download_handler_);
  if (view_)
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

Result<std::shared_ptr<MainWindow>> MainWindow::create(GtkApp& app, WindowOptions options) {
  std::shared_ptr<MainWindow> window(new MainWindow(app, std::move(options)));
  if (auto r = window->build(); !r)
    return fail(r.error());
  return window;
}

Result<void> MainWindow::build() {
  if (auto r = register_local_scheme(app_); !r)
    return r;

  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                       "user-content-manager", content.get(), nullptr));
  if (!view_)
    return fail("no se pudo crear la vista web");
  // Cleared when the view goes with its window, before this object may go.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Every window.open reaches the new-window hook, as on the other platforms; the hook
  // refuses them all.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  disable_link_preconnect(settings);

  bridge_ = std::make_unique<CommandBridge>(app_, content.get(), label_, label_);
  if (auto r = bridge_->install(); !r)
    return r;
  if (!options_.init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(options_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  const GdkRGBA background = gdk_colour(options_.background);
  webkit_web_view_set_background_color(view_, &background);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(std::lround(options_.width)),
                              static_cast<gint>(std::lround(options_.height)));
  if (options_.min_width > 0 || options_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(std::lround(options_.min_width));
    hints.min_height = static_cast<gint>(std::lround(options_.min_height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options_.centered)
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  // The window's own background shows before the first paint of the page.
  Owned<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule =
      "window.vantle-main { background-color: " + css_colour(options_.background) + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
  gtk_style_context_add_class(style, "vantle-main");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (const auto* icon = app_.window_icon();
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4) {
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    Owned<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
    g_bytes_unref(bytes);
    if (pixbuf)
      gtk_window_set_icon(window_, pixbuf.get());
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  connect_signals();

  // Files dropped on the window are left to the page: the shell installs no drop target of
  // its own, and a drop that the page ignores becomes a navigation the policy refuses.
  (void)options_.drag_drop;

  // The filter compiles off the main thread while the window is put on screen and the web
  // process starts on an empty page, which loads nothing; the first page loads once the
  // filter is in force.
  carry(frame_.begin(!options_.content_filter.empty() && compile_content_filter()));
  if (options_.visible)
    gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

void MainWindow::load_start_page() {
  const std::string start = std::string(LOCAL_SCHEME_URL_PREFIX) + options_.page;
  webkit_web_view_load_uri(view_, start.c_str());
}

void MainWindow::load_offline_page() {
  if (options_.offline_page.empty()) {
    load_start_page();
    return;
  }
  const std::string offline = std::string(LOCAL_SCHEME_URL_PREFIX) + options_.offline_page;
  webkit_web_view_load_uri(view_, offline.c_str());
}

void MainWindow::carry(const LoadStep& step) {
  const auto& hooks = options_.hooks;
  if (step.judge && hooks.on_navigation) {
    // Judged as a navigation to it would have been: an outside one goes to the browser.
    auto url = parse(step.judge->c_str());
    if (url && hooks.on_navigation(*url) && step.judge_redirect) {
      // The filter lets this address through, so it refused where the load was redirected.
      if (auto redirect = parse(step.judge_redirect->c_str()))
        (void)hooks.on_navigation(*redirect);
    }
  }
  if (view_) {
    switch (step.kind) {
      case LoadStep::Kind::None:
        break;
      case LoadStep::Kind::Blank:
        webkit_web_view_load_uri(view_, "about:blank");
        break;
      case LoadStep::Kind::Address:
        webkit_web_view_load_uri(view_, step.address.c_str());
        break;
      case LoadStep::Kind::StartPage:
        load_start_page();
        break;
      case LoadStep::Kind::Offline:
        load_offline_page();
        break;
    }
  }
  arm_timer();
}

void MainWindow::arm_timer() {
  const auto wake = frame_.wake_at();
  if (wake == armed_ && (timer_ || !wake))
    return;
  if (timer_)
    g_source_remove(timer_);
  timer_ = 0;
  armed_ = wake;
  if (!wake || !window_)
    return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(*wake - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()) + 1, on_timer,
                              new WeakWindow(weak_from_this()),
                              [](gpointer data) { delete static_cast<WeakWindow*>(data); });
}

gboolean MainWindow::on_timer(gpointer weak) noexcept {
  if (auto self = lock_window(weak)) {
    self->timer_ = 0;
    self->armed_.reset();
    try {
      self->carry(self->frame_.timer_fired());
    } catch (...) {
      trace_swallowed("el temporizador de la ventana");
    }
  }
  return G_SOURCE_REMOVE;
}

bool MainWindow::compile_content_filter() {
  const std::string folder = filter_store_folder();
  if (folder.empty() || !os::create_directories(folder)) {
    std::fprintf(stderr, "Vantle: no hay carpeta para el filtro de contenido\n");
    return false;
  }
  Owned<WebKitUserContentFilterStore> store(webkit_user_content_filter_store_new(folder.c_str()));
  GBytes* rules = g_bytes_new(options_.content_filter.data(), options_.content_filter.size());
  webkit_user_content_filter_store_save(store.get(), "main-frame", rules, nullptr,
                                        on_content_filter_saved,
                                        new FilterCompilation{weak_from_this()});
  g_bytes_unref(rules);
  return true;
}

void MainWindow::on_content_filter_saved(GObject* store, GAsyncResult* result,
                                         gpointer data) noexcept {
  std::unique_ptr<FilterCompilation> pending(static_cast<FilterCompilation*>(data));
  GError* raw = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &raw);
  OwnedError error(raw);
  auto self = pending->window.lock();
  if (self && self->view_) {
    if (filter) {
      webkit_user_content_manager_add_filter(
          webkit_web_view_get_user_content_manager(self->view_), filter);
    } else {
      // The response of every main-frame address is still judged before it shows.
      std::fprintf(stderr, "Vantle: no se pudo compilar el filtro de contenido: %s\n",
                   error_text(error.get()).c_str());
    }
    self->carry(self->frame_.filter_ready());
  }
  if (filter)
    webkit_user_content_filter_unref(filter);
}

void MainWindow::connect_signals() {
  const auto on_window = [this](const char* signal, GCallback handler) {
    window_handlers_.push_back(g_signal_connect(window_, signal, handler, this));
  };
  const auto on_view = [this](const char* signal, GCallback handler) {
    view_handlers_.push_back(g_signal_connect(view_, signal, handler, this));
  };
  on_window("delete-event", G_CALLBACK(on_delete));
  on_window("destroy", G_CALLBACK(on_destroy));
  on_window("window-state-event", G_CALLBACK(on_window_state));
  if (options_.zoom_hotkeys) {
    on_window("key-press-event", G_CALLBACK(on_key_press));
    on_view("scroll-event", G_CALLBACK(on_scroll));
  }
  on_view("decide-policy", G_CALLBACK(on_decide_policy));
  on_view("create", G_CALLBACK(on_create));
  on_view("load-changed", G_CALLBACK(on_load_changed));
  on_view("load-failed", G_CALLBACK(on_load_failed));
  on_view("authenticate", G_CALLBACK(on_authenticate));
  on_view("web-process-terminated", G_CALLBACK(on_web_process_terminated));
  on_view("script-dialog", G_CALLBACK(on_script_dialog));
  on_view("permission-request", G_CALLBACK(on_permission_request));
  on_view("show-notification", G_CALLBACK(on_show_notification));
  download_handler_ = g_signal_connect(app_.web_context(), "download-started",
                                       G_CALLBACK(on_download_started), this);
}

// The window's and the view's handlers, and the state's timer; the context's download
// handler goes with this object, which the context outlives.
void MainWindow::disconnect_signals() {
  if (window_)
    for (gulong id : window_handlers_)
      g_signal_handler_disconnect(window_, id);
  window_handlers_.clear();
  if (view_)
    for (gulong id : view_handlers_)
      g_signal_handler_disconnect(view_, id);
  view_handlers_.clear();
  if (timer_)
    g_source_remove(timer_);
  timer_ = 0;
  armed_.reset();
}

Result<void> MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  // Shown from the tray or by a second launch: a view left with no page that runs gets
  // the offline view again.
  carry(frame_.shown());
  return {};
}

Result<void> MainWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<void> MainWindow::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

Result<void> MainWindow::set_focus() {
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Result<bool> MainWindow::is_visible() {
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<bool> MainWindow::is_minimized() {
  return minimized_;
}

Result<bool> MainWindow::is_focused() {
  return static_cast<bool>(gtk_window_is_active(window_));
}

Result<void> MainWindow::navigate(const support::Url& url) {
  std::weak_ptr<MainWindow> weak = weak_from_this();
  post_to_main([weak, href = url.href()] {
    // Counted like the window's own returns.
    if (auto self = weak.lock())
      self->carry(self->frame_.navigate(href));
  });
  return {};
}

void MainWindow::apply_zoom(int direction) {
  const double current = webkit_web_view_get_zoom_level(view_);
  double next = 1.0;
  if (direction > 0) {
    auto it = std::upper_bound(ZOOM_LEVELS.begin(), ZOOM_LEVELS.end(), current + 1e-6);
    next = it == ZOOM_LEVELS.end() ? ZOOM_LEVELS.back() : *it;
  } else if (direction < 0) {
    auto it = std::lower_bound(ZOOM_LEVELS.begin(), ZOOM_LEVELS.end(), current - 1e-6);
    next = it == ZOOM_LEVELS.begin() ? ZOOM_LEVELS.front() : *std::prev(it);
  }
  webkit_web_view_set_zoom_level(view_, next);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) noexcept {
  auto* self = self_of(p);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  try {
    self->app_.dispatch_window_event(*self, event);
  } catch (...) {
    trace_swallowed("delete-event");
  }
  return event.close_prevented ? TRUE : FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer p) noexcept {
  auto* self = self_of(p);
  self->disconnect_signals();
  self->window_ = nullptr;
  // The last window going ends the application, which saves the window state on its way.
  try {
    self->app_.forget_window(self->label_);
  } catch (...) {
    trace_swallowed("destroy");
  }
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) noexcept {
  self_of(p)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean MainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer p) noexcept {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK && mods != (GDK_CONTROL_MASK | GDK_SHIFT_MASK))
    return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      self_of(p)->apply_zoom(+1);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      self_of(p)->apply_zoom(-1);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      if (mods != GDK_CONTROL_MASK)
        return FALSE;
      self_of(p)->apply_zoom(0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean MainWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer p) noexcept {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK)
    return FALSE;
  auto* self = self_of(p);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      self->apply_zoom(+1);
      return TRUE;
    case GDK_SCROLL_DOWN:
      self->apply_zoom(-1);
      return TRUE;
    case GDK_SCROLL_SMOOTH:
      if (event->delta_y < 0)
        self->apply_zoom(+1);
      if (event->delta_y > 0)
        self->apply_zoom(-1);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer p) noexcept {
  auto* self = self_of(p);
  const auto& hooks = self->options_.hooks;
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      auto url = parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      if (webkit_navigation_action_is_redirect(action)) {
        // A redirect that the content filter refuses fails under the address it came from,
        // and is never reported as the main frame's redirect: it is kept here, for the main
        // frame only, so that a frame's redirect is never taken for it.
        if (url && is_main_frame_request(webkit_navigation_action_get_request(action)))
          self->frame_.redirected(url->href());
        // A web address that redirects out of the web is judged there and never followed:
        // the page that asked for it stays.
        if (!url || !is_web(*url)) {
          if (url && hooks.on_navigation)
            (void)hooks.on_navigation(*url);
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      // A navigation action does not say which frame navigates. Web addresses get a response,
      // and the response does say it: the main frame's are judged there, before anything
      // of theirs is shown, and a frame's load in their frame. Other addresses never get a
      // response, so they are judged here, alike for every frame.
      if (url && is_web(*url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (url && hooks.on_navigation && hooks.on_navigation(*url)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
        return FALSE;  // a frame's document or a resource: WebKit's own decision
      auto url =
          parse(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
      if (!url || !hooks.on_navigation || !hooks.on_navigation(*url)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;  // WebKit's own decision: show it, or download what it cannot show
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      auto url = parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      if (url && hooks.on_new_window)
        hooks.on_new_window(*url);
      webkit_policy_decision_ignore(decision);  // no window is ever opened
      return TRUE;
    }
  } catch (...) {
    trace_swallowed("decide-policy");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer p) noexcept {
  auto* self = self_of(p);
  if (!error)
    return FALSE;
  const LoadFailure failure = failure_of(error);
  try {
    // Anything the main frame failed on (the filter's refusal before any request, no
    // network, a bad certificate, a redirect to an address no request can follow) is judged
    // as a navigation to it would have been, and the state says what shows instead; a
    // failed hand-over to the application shows the offline view.
    self->carry(self->frame_.failed(uri ? uri : "", failure));
  } catch (...) {
    trace_swallowed("load-failed");
  }
  // A cancelled load and a refused navigation or response leave no page of WebKit's; for
  // anything else the window keeps the page it shows, never WebKit's error page.
  return failure == LoadFailure::Cancelled || failure == LoadFailure::PolicyChanged ? FALSE
                                                                                     : TRUE;
}

gboolean MainWindow::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                     gpointer p) noexcept {
  auto* self = self_of(p);
  try {
    // Only the application may ask the user for a password, in WebKit's dialog; a challenge
    // of any other site, in the main frame or in a frame, gets no dialog at all.
    if (!webkit_authentication_request_is_for_proxy(request)) {
      if (WebKitSecurityOrigin* raw = webkit_authentication_request_get_security_origin(request)) {
        std::unique_ptr<WebKitSecurityOrigin, void (*)(WebKitSecurityOrigin*)> origin(
            raw, webkit_security_origin_unref);
        OwnedChars text(webkit_security_origin_to_string(raw));
        auto url = parse(text.get());
        if (url && !self->options_.login_origin.empty() &&
            url->origin() == self->options_.login_origin)
          return FALSE;
        // The main frame's own load of an outside address (only without the content
        // filter does one get this far): judged as a navigation to it, so it reaches the
        // browser; the request made is its one request.
        const auto& hooks = self->options_.hooks;
        if (auto address = self->provisional_address();
            address && address->origin() == origin_of(origin.get()) && hooks.on_navigation)
          (void)hooks.on_navigation(*address);
      }
    }
  } catch (...) {
    trace_swallowed("authenticate");
  }
  webkit_authentication_request_cancel(request);
  return TRUE;
}

void MainWindow::on_web_process_terminated(WebKitWebView*,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer p) noexcept {
  auto* self = self_of(p);
  ProcessEnd end = ProcessEnd::Crashed;
  const char* text = "crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    end = ProcessEnd::ExceededMemory;
    text = "exceeded memory limit";
  } else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    end = ProcessEnd::TerminatedByApi;
    text = "terminated by API";
  }
  std::fprintf(stderr, "Vantle: el proceso web de la ventana terminó (%s)\n", text);
  try {
    // Some loads end the page's process (a frame's redirect to a file address does): the
    // window loads again the page it showed, as far as the budget allows.
    self->carry(self->frame_.process_ended(end));
  } catch (...) {
    trace_swallowed("web-process-terminated");
  }
}

// The address the main frame's load under way asks for: its main resource, which WebKit
// names once the request is made.
std::optional<support::Url> MainWindow::provisional_address() const {
  if (!frame_.provisional())
    return std::nullopt;
  WebKitWebResource* main = webkit_web_view_get_main_resource(view_);
  return main ? parse(webkit_web_resource_get_uri(main)) : std::nullopt;
}

// The HTTP status of the main resource's response; 0 when it has none.
unsigned MainWindow::main_resource_status() const {
  WebKitWebResource* main = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
  return response ? webkit_uri_response_get_status_code(response) : 0;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                 gpointer p) noexcept {
  auto* self = self_of(p);
  try {
    auto url = parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (url && self->options_.hooks.on_new_window)
      self->options_.hooks.on_new_window(*url);
  } catch (...) {
    trace_swallowed("create");
  }
  return nullptr;  // no window is ever opened
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) noexcept {
  auto* self = self_of(p);
  try {
    const char* uri = webkit_web_view_get_uri(view);
    // Only the main frame's load reports these.
    if (event == WEBKIT_LOAD_STARTED)
      self->carry(self->frame_.started());
    if (event == WEBKIT_LOAD_FINISHED)
      self->frame_.finished();
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->bridge_->main_frame_committed(uri ? uri : "");
      // A document that must not stay (an empty one in place of a redirect or that the
      // window did not load, a gateway's error) is followed by another load at once.
      const LoadStep step = self->frame_.committed(uri ? uri : "", self->main_resource_status());
      if (step.loads()) {
        self->carry(step);
        return;
      }
      self->arm_timer();
    }
    std::optional<PageLoadPhase> phase;
    // The new document begins to load when the main frame commits; that is the Started of
    // the page-load hook.
    if (event == WEBKIT_LOAD_COMMITTED)
      phase = PageLoadPhase::Started;
    if (event == WEBKIT_LOAD_FINISHED)
      phase = PageLoadPhase::Finished;
    if (!phase || !self->options_.hooks.on_page_load)
      return;
    if (auto url = parse(uri))
      self->options_.hooks.on_page_load(self->app_, *url, *phase);
  } catch (...) {
    trace_swallowed("load-changed");
  }
}

gboolean MainWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                      gpointer) noexcept {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      // alert and confirm are replaced in the top frame; what a frame asks for is answered
      // as if dismissed.
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      return TRUE;
    default:
      // The leave-page confirmation and prompt: WebKit's own dialog, over the page.
      return FALSE;
  }
}

gboolean MainWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer) noexcept {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean MainWindow::on_show_notification(WebKitWebView*, WebKitNotification*, gpointer) noexcept {
  return TRUE;  // shown nowhere
}

void MainWindow::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                     gpointer p) noexcept {
  auto* self = self_of(p);
  if (webkit_download_get_web_view(download) != self->view_)
    return;
  // A download may outlive the window: its handlers hold the window weakly.
  const auto connect = [&](const char* signal, GCallback handler) {
    g_signal_connect_data(download, signal, handler, new WeakWindow(self->weak_from_this()),
                          delete_weak_window, GConnectFlags(0));
  };
  connect("decide-destination", G_CALLBACK(on_decide_destination));
  connect("finished", G_CALLBACK(on_download_finished));
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

gboolean MainWindow::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                           gpointer p) noexcept {
  auto self = lock_window(p);
  if (!self) {
    webkit_download_cancel(download);
    return TRUE;
  }
  try {
    auto url = parse(webkit_uri_request_get_uri(webkit_download_get_request(download)));
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Requested;
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    event.destination =
        std::filesystem::path(folder ? folder : g_get_home_dir()) / (suggested ? suggested : "");
    bool go_on = false;
    if (url && self->options_.hooks.on_download) {
      event.url = *url;
      go_on = self->options_.hooks.on_download(event);
    }
    if (!go_on) {
      webkit_download_cancel(download);
      return TRUE;
    }
  } catch (...) {
    trace_swallowed("decide-destination");
    webkit_download_cancel(download);
    return TRUE;
  }
  return FALSE;  // WebKit places the file where it proposed
}

void MainWindow::on_download_finished(WebKitDownload* download, gpointer p) noexcept {
  auto self = lock_window(p);
  if (!self)
    return;
  try {
    auto url = parse(webkit_uri_request_get_uri(webkit_download_get_request(download)));
    if (!url || !self->options_.hooks.on_download)
      return;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Finished;
    event.url = *url;
    if (const char* dest = webkit_download_get_destination(download)) {
      OwnedChars path(g_filename_from_uri(dest, nullptr, nullptr));
      if (path)
        event.destination = path.get();
    }
    event.succeeded = !g_object_get_data(G_OBJECT(download), "vantle-failed");
    self->options_.hooks.on_download(event);
  } catch (...) {
    trace_swallowed("finished");
  }
}

void MainWindow::on_download_failed(WebKitDownload* download, GError*, gpointer) noexcept {
  // "finished" follows "failed"; it reports the failure.
  g_object_set_data(G_OBJECT(download), "vantle-failed", GINT_TO_POINTER(1));
}

}  // namespace vantle::shell::gtk
