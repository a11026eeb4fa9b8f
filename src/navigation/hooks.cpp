/*
 * Turns one navigation policy into the main window's four web-view hooks. Each handler classifies
 * the URL with policy::classify_url, then lets the view go on, refuses, opens the URL in the
 * system browser or schedules a navigation back. The page-load hook keeps a LastAppUrl behind its
 * mutex: finished application pages are written into it. When an inert page or application blob
 * starts loading, the hook reads it to pick a target, which a Spawn task then navigates to outside
 * the hook.
 */
#include "navigation/hooks.hpp"

#include "policy/url_policy.hpp"
#include "shell/runtime.hpp"
#include "support/window_label.hpp"

namespace vantle::navigation {

using policy::UrlKind;

Spawn run_time_spawn() {
  return [](std::function<void()> task) { shell::RunTime::instance().spawn(std::move(task)); };
}

bool handle_navigation(shell::App& app, const policy::NavigationPolicy& policy,
                       const support::Url& url) {
  switch (policy::classify_url(url, policy)) {
    case UrlKind::External:
      open_in_system_browser(app, url);
      // False cancels the in-view navigation once the browser has been asked to open the URL.
      return false;
    case UrlKind::Inert:
    case UrlKind::Blocked:
      return false;
    case UrlKind::App:
    case UrlKind::SignIn:
    case UrlKind::Internal:
    case UrlKind::AppBlob:
      return true;
  }
  // Reached only for a kind outside the listed ones; such a URL is refused.
  return false;
}

void handle_new_window(shell::App& app, const policy::NavigationPolicy& policy,
                       const support::Url& url) {
  switch (policy::classify_url(url, policy)) {
    case UrlKind::App:
    case UrlKind::SignIn:
    case UrlKind::External:
      open_in_system_browser(app, url);
      break;
    default:
      break;
  }
}

void handle_page_load(shell::App& app, const policy::NavigationPolicy& policy, LastAppUrl& last,
                      const support::Url& url, shell::PageLoadPhase phase, const Spawn& spawn) {
  const UrlKind kind = policy::classify_url(url, policy);
  // A started load of an application page does not update the memory; only a finished one does.
  if (phase == shell::PageLoadPhase::Finished && kind == UrlKind::App) {
    std::lock_guard lock(last.mutex);
    last.value = url;
    return;
  }
  if (phase == shell::PageLoadPhase::Started &&
      (kind == UrlKind::AppBlob || kind == UrlKind::Inert)) {
    support::Url target = [&] {
      std::lock_guard lock(last.mutex);
      // Copied under the lock, so a later load that replaces last.value cannot change what the
      // task navigates to.
      return last.value ? *last.value : policy.start_url;
    }();
    // The lock is released before the task starts; the hook never waits for it.
    spawn([&app, target = std::move(target)] { navigate_main_task(app, target); });
  }
}

bool handle_download(const policy::NavigationPolicy& policy, const shell::DownloadEvent& event) {
  if (event.kind == shell::DownloadEvent::Kind::Finished)
    return true;
  return policy::is_app_or_app_blob(event.url, policy);
}

void navigate_main_task(shell::App& app, const support::Url& target) {
  auto window = app.get_window(support::MAIN_WINDOW_LABEL);
  if (!window)
    return;
  (void)window->navigate(target);  // a failed navigation leaves the window where it is
}

void open_in_system_browser(shell::App& app, const support::Url& url) {
  (void)app.open_url(url.href());  // nothing to tell the user if no browser starts
}

shell::WebViewHooks make_web_view_hooks(shell::App& app, const policy::NavigationPolicy& policy,
                                        Spawn spawn) {
  shell::WebViewHooks hooks;
  hooks.on_navigation = [&app, policy](const support::Url& url) {
    return handle_navigation(app, policy, url);
  };
  hooks.on_new_window = [&app, policy](const support::Url& url) {
    handle_new_window(app, policy, url);
  };
  // The shared_ptr lets copies of the hook share one LastAppUrl, whose mutex cannot be copied.
  hooks.on_page_load = [policy, last = std::make_shared<LastAppUrl>(), spawn = std::move(spawn)](
                           shell::App& loading_app, const support::Url& url,
                           shell::PageLoadPhase phase) {
    // The task navigates the app handed to the hook, which this lambda does not capture.
    handle_page_load(loading_app, policy, *last, url, phase, spawn);
  };
  hooks.on_download = [policy](const shell::DownloadEvent& event) {
    return handle_download(policy, event);
  };
  return hooks;
}

}  // namespace vantle::navigation
