/*
 * Serves the pages of the local scheme from the application context's page table.
 * register_local_scheme installs serve on the shared web context once and marks the scheme secure.
 * serve parses each request's address and maps host and path through local_page_path. It answers
 * with the page as UTF-8 HTML and status 200, or with a plain-text 404, through finish.
 */
#include "shell/gtk/local_scheme.hpp"

#include <webkit2/webkit2.h>

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace vantle::shell::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, std::string body, int status, const char* reason,
            const char* content_type) {
  const auto size = static_cast<gint64>(body.size());
  // g_strndup copies the body, and the GBytes takes ownership of that copy.
  GBytes* bytes = g_bytes_new_take(g_strndup(body.data(), body.size()), body.size());
  Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  Owned<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* app = static_cast<GtkApp*>(data);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    std::optional<std::string> page;
    if (parsed) {
      const char* host = g_uri_get_host(parsed);
      // On LOCAL_HOST, a path "index.html" becomes "/index.html", and an empty path becomes "/".
      // Any other host, an unparsable address or a missing page leaves page empty, which gives a
      // 404.
      if (auto path = local_page_path(host ? host : "", g_uri_get_path(parsed)))
        page = app->context().get_page(*path);
      g_uri_unref(parsed);
    }
    if (page) {
      finish(request, std::move(*page), 200, "OK", "text/html; charset=utf-8");
    } else {
      finish(request, "Not Found", 404, "Not Found", "text/plain; charset=utf-8");
    }
  } catch (...) {
    // Any exception, including one from get_page, still finishes the request as a 404, so the
    // request is always answered and nothing unwinds into WebKit.
    finish(request, "Not Found", 404, "Not Found", "text/plain; charset=utf-8");
  }
}

}  // namespace

std::optional<std::string> local_page_path(std::string_view host, std::string_view path) {
  if (host != LOCAL_HOST)
    return std::nullopt;
  if (path.empty() || path.front() != '/')
    return "/" + std::string(path);
  return std::string(path);
}

Result<void> register_local_scheme(GtkApp& app) {
  WebKitWebContext* context = app.web_context();
  // Each window build calls this, and the data key on the context turns every later call into a
  // no-op.
  if (g_object_get_data(G_OBJECT(context), "vantle-scheme"))
    return {};
  const std::string scheme(LOCAL_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  g_object_set_data(G_OBJECT(context), "vantle-scheme", GINT_TO_POINTER(1));
  return {};
}

}  // namespace vantle::shell::gtk
