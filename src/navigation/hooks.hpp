#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "policy/navigation_policy.hpp"
#include "shell/app.hpp"
#include "support/url.hpp"

namespace vantle::navigation {

// The last application page that finished loading in the main window. Only the page-load
// hook reads or replaces it; it is never written to disk.
struct LastAppUrl {
  std::mutex mutex;
  std::optional<support::Url> value;
};

// Starts a task that nobody waits for. The default hands it to the shell's run time.
using Spawn = std::function<void(std::function<void()>)>;
Spawn run_time_spawn();

// True lets the main frame's navigation go on. Outside addresses go to the system browser.
bool handle_navigation(shell::App& app, const policy::NavigationPolicy& policy,
                       const support::Url& url);

// A new window is always refused; application, sign-in and outside addresses are handed to
// the system browser first, everything else is dropped.
void handle_new_window(shell::App& app, const policy::NavigationPolicy& policy,
                       const support::Url& url);

// Remembers finished application pages, and sends the window back to the last of them (or
// to the start URL) when an inert page or an application blob starts loading as a page.
void handle_page_load(shell::App& app, const policy::NavigationPolicy& policy, LastAppUrl& last,
                      const support::Url& url, shell::PageLoadPhase phase, const Spawn& spawn);

// True lets the download go on: only the application's own files and blobs may download.
bool handle_download(const policy::NavigationPolicy& policy, const shell::DownloadEvent& event);

// The body of the navigate-back task: navigates the "main" window when there is one.
void navigate_main_task(shell::App& app, const support::Url& target);

// Hands the URL's full text to the user's default program; an error is dropped.
void open_in_system_browser(shell::App& app, const support::Url& url);

// The four hooks for the main window, each with its own copy of the policy; the page-load
// hook alone holds a new, empty LastAppUrl. `app` must outlive the hooks.
shell::WebViewHooks make_web_view_hooks(shell::App& app, const policy::NavigationPolicy& policy,
                                        Spawn spawn = run_time_spawn());

}  // namespace vantle::navigation
