#include "shell/gtk/gtk_app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

#include "build_config.hpp"
#include "context/app_context.hpp"
#include "os/app_folders.hpp"
#include "os/fs.hpp"
#include "shell/gtk/bus_flush.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"

#include "shell/gtk/notifications.hpp"
#include "shell/gtk/shortcut_portal.hpp"
#include "shell/gtk/shortcut_x11.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_sni.hpp"
#include "shell/gtk/window_state.hpp"

namespace vantle::shell::gtk {
namespace {

Result<std::filesystem::path> lookup_home() {
  auto home = os::home_folder();
  if (!home)
    return fail(home.error());
  return std::filesystem::path(*home);
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes, 0);
  (void)os::random_bytes(raw);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

GtkApp::GtkApp(AppBuilder builder, ShellContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

GtkApp::~GtkApp() = default;

Result<void> GtkApp::init() {
  mark_main_thread();
  // The components come first: a second launch hands over to the running instance and ends
  // in the single-instance guard before it opens the display or builds anything. None of
  // the components needs the toolkit to be built.
  for (const auto& component : builder_.components) {
    if (auto r = init_component(component); !r)
      return r;
  }
  if (!gtk_init_check(nullptr, nullptr))
    return fail("no se pudo abrir la pantalla");
  if (auto r = init_web_context(); !r)
    return r;
  return {};
}

Result<void> GtkApp::init_web_context() {
  auto data = os::data_folder();
  if (!data)
    return fail(data.error());
  auto cache = os::cache_folder();
  if (!cache)
    return fail(cache.error());
  const std::string& data_dir = *data;
  const std::string& cache_dir = *cache;
  Owned<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));

  // A test build trusts its own generated certificate for the production host, and nothing
  // else; the product build has no such certificate and keeps every TLS check.
  if constexpr (build::TEST_CERTIFICATE[0] != '\0') {
    GError* raw = nullptr;
    Owned<GTlsCertificate> certificate(
        g_tls_certificate_new_from_file(build::TEST_CERTIFICATE, &raw));
    OwnedError error(raw);
    if (!certificate)
      return fail("no se pudo leer el certificado de prueba: " + error_text(error.get()));
    webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate.get(),
                                                      build::PRODUCTION_HOST);
    if (const char* proxy = std::getenv("VANTLE_TEST_PROXY"); proxy && *proxy) {
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
      webkit_website_data_manager_set_network_proxy_settings(
          manager.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
      webkit_network_proxy_settings_free(settings);
    }
  }

  bridge_world_ = "vantle-bridge-" + random_hex(16);
  return {};
}

Result<void> GtkApp::init_component(const Component& component) {
  return std::visit(
      [this](const auto& c) -> Result<void> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SingleInstanceComponent>) {
          auto handler = c.on_second_instance;
          single_instance_ = std::make_unique<SingleInstanceGuard>(
              context_.app_identifier,
              [this, handler](std::vector<std::string> args, std::string cwd) {
                if (handler)
                  handler(*this, std::move(args), std::move(cwd));
              });
          return single_instance_->start();
        } else if constexpr (std::is_same_v<C, WindowStateComponent>) {
          window_state_ =
              std::make_unique<WindowStateStore>(app_config_dir(), c.flags, c.denylist, c.filename);
          return {};
        } else if constexpr (std::is_same_v<C, NotificationsComponent>) {
          notifications_ = std::make_unique<DesktopNotifications>(context_.app_identifier);
          return {};
        } else if constexpr (std::is_same_v<C, GlobalShortcutComponent>) {
          auto handler = c.handler;
          auto deliver = [this, handler](const Shortcut& s, ShortcutState state) {
            if (handler)
              handler(*this, s, state);
          };
          shortcut_ = std::make_unique<X11GlobalShortcut>(deliver);
          shortcut_portal_ = std::make_unique<PortalGlobalShortcut>(deliver);
          return {};
        } else {
          // The opener and the dialogs need nothing at start; their page scripts come with
          // every window's bridge.
          return {};
        }
      },
      component);
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end())
    return nullptr;
  return it->second;
}

GtkWindow* GtkApp::native_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->gtk_window();
}

void GtkApp::forget_window(const std::string& label) {
  std::shared_ptr<MainWindow> gone;
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
      return;
    gone = std::move(it->second);
    windows_.erase(it);
    none_left = windows_.empty();
  }
  // The last window closed without a handler keeping it: the application ends.
  if (none_left)
    exit(0);
}

Result<std::filesystem::path> GtkApp::home_dir() {
  return lookup_home();
}

Result<std::filesystem::path> GtkApp::app_config_dir() {
  auto folder = os::config_folder();
  if (!folder)
    return fail(folder.error());
  return std::filesystem::path(*folder);
}

// The configuration folder and the application data folder are one folder.
Result<std::filesystem::path> GtkApp::app_data_dir() {
  return app_config_dir();
}

bool GtkApp::entry_exists(const std::filesystem::path& path) {
  return os::status(path.string()).has_value();
}

void GtkApp::write_marker(const std::filesystem::path& path, std::string_view text) {
  (void)os::create_directories(path.parent_path().string());
  (void)os::replace_file(path.string(), text);
}

Result<std::shared_ptr<Window>> GtkApp::build_window(WindowOptions options) {
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(options.label))
      return fail("a window labelled " + options.label + " already exists");
  }
  auto window = MainWindow::create(*this, std::move(options));
  if (!window)
    return fail(window.error());
  {
    std::lock_guard lock(windows_mutex_);
    windows_[(*window)->label()] = *window;
  }
  if (window_state_)
    window_state_->track((*window)->gtk_window(), (*window)->label());
  return std::shared_ptr<Window>(*window);
}

Result<void> GtkApp::build_tray(TrayOptions options) {
  if (!tray_)
    tray_ = std::make_unique<StatusNotifierTray>();
  return tray_->build(std::move(options), *this);
}

Result<void> GtkApp::open_url(std::string_view url) {
  GError* raw = nullptr;
  const std::string text(url);
  const gboolean ok = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw);
  OwnedError error(raw);
  if (!ok)
    return fail(error_text(error.get()));
  return {};
}

Result<void> GtkApp::notify(std::string_view title, std::string_view body) {
  if (notifications_)
    return notifications_->notify(title, body);
  return fail("las notificaciones no están disponibles");
}

void GtkApp::register_shortcut(const Shortcut& shortcut, ShortcutRegistered done) {
  if (!shortcut_) {
    done(fail("el atajo global no está disponible"));
    return;
  }
  // On X11 the key grab; where there is none (Wayland, or another client holds the keys),
  // the desktop's GlobalShortcuts portal when the session bus has one. The portal answers
  // through the main loop, once its dialog (if it shows one) has been answered.
  auto grabbed = shortcut_->register_shortcut(shortcut);
  if (grabbed || !shortcut_portal_) {
    done(std::move(grabbed));
    return;
  }
  shortcut_portal_->register_shortcut(
      shortcut, [grabbed = std::move(grabbed), done = std::move(done)](Result<void> bound) {
        done(bound ? std::move(bound) : grabbed);
      });
}

Result<void> GtkApp::save_window_state(std::uint32_t flags) {
  if (window_state_)
    return window_state_->save(flags);
  return {};
}

const context::IconImage* GtkApp::window_icon() const {
  return context_.icon ? &*context_.icon : nullptr;
}

std::string GtkApp::package_version() const {
  return context_.package_version;
}

MessageAnswer GtkApp::show_message_dialog(const MessageDialog& dialog) {
  return run_message_dialog(*this, dialog);
}

std::optional<PickedFolder> GtkApp::pick_folder(const FolderPicker& picker) {
  return run_folder_picker(*this, picker);
}

void GtkApp::exit(int code) {
  if (!on_main_thread()) {
    post_to_main([this, code] { exit(code); });
    return;
  }
  exit_code_ = code;
  // A failing save of the window state never keeps the application from ending.
  try {
    if (window_state_)
      window_state_->save_on_exit();
  } catch (...) {
  }
  gtk_main_quit();
}

void GtkApp::dispatch_window_event(Window& window, WindowEvent& event) {
  for (auto& handler : builder_.window_event_handlers) {
    if (handler)
      handler(*this, window, event);
  }
}

bool GtkApp::dispatch_command(Invocation& invocation) {
  if (!builder_.command_handler)
    return false;
  return builder_.command_handler(invocation);
}

gboolean GtkApp::run_setup(gpointer data) noexcept {
  auto* self = static_cast<GtkApp*>(data);
  Result<void> result;
  try {
    if (self->builder_.setup)
      result = self->builder_.setup(*self);
  } catch (const std::exception& e) {
    result = fail(e.what());
  } catch (...) {
    result = fail("error desconocido");
  }
  if (!result) {
    std::fprintf(stderr, "Vantle no pudo completar el arranque: %s\n", result.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return G_SOURCE_REMOVE;
}

void GtkApp::run() {
  // The setup step runs on the loop's first event.
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, this, nullptr);
  gtk_main();
  // A shortcut registration still waiting on the portal is closed there, not left open.
  if (shortcut_portal_)
    shortcut_portal_->give_up();
  // Messages already queued on the session bus (the tray menu's answer to its own "quit",
  // the portal's Close calls) go out before the process ends, as long as the bus takes them
  // within the limit.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    (void)flush_bus(bus, QUIT_FLUSH_LIMIT);
    g_object_unref(bus);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code_);
}

}  // namespace vantle::shell::gtk

namespace vantle::shell {

Result<std::unique_ptr<Application>> build_application(
    AppBuilder builder, std::unique_ptr<context::AppContext> context) {
  auto app = std::make_unique<gtk::GtkApp>(std::move(builder),
                                           gtk::make_shell_context(std::move(context)));
  if (auto r = app->init(); !r)
    return fail(r.error());
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace vantle::shell
