// The bare reference for the window rows: a GTK 3 window with one WebKitGTK 4.1 view that
// loads a page from a custom scheme, and nothing else.
//
//   bench_bare_window PAGE            serves the file PAGE as bench://page/ and shows it
//   bench_bare_window --bridge N      runs N awaited round trips to a no-op script-message
//                                     handler with reply, prints "bridge <ms>" and exits
//
// With BENCH_PROXY set, the view's network requests go through that proxy (as the program's
// test build does with VANTLE_TEST_PROXY).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string page_text;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_strdup(page_text.c_str()), static_cast<gssize>(page_text.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page_text.size()),
                                   "text/html");
  g_object_unref(stream);
}

gboolean on_noop(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("bridge %s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

const char* const BRIDGE_PAGE = R"(<!doctype html><meta charset="utf-8"><body><script>
(async () => {
  const n = %d;
  const calls = async () => {
    for (let i = 0; i < n; ++i)
      await window.webkit.messageHandlers.noop.postMessage(JSON.stringify({id: i, command: 'x', args: {}}));
  };
  await calls();  // warm, as the program's view is
  const start = performance.now();
  await calls();
  window.webkit.messageHandlers.done.postMessage(String(performance.now() - start));
})();
</script>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PAGE | --bridge N\n", argv[0]);
    return 2;
  }
  const bool bridge = std::string(argv[1]) == "--bridge";
  if (bridge) {
    char text[2048];
    std::snprintf(text, sizeof text, BRIDGE_PAGE, argc > 2 ? std::atoi(argv[2]) : 2000);
    page_text = text;
  } else {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    page_text = s.str();
  }

  // Data and cache folders on disk, as the program has them (in $TMPDIR).
  gchar* base = g_dir_make_tmp("bench-window-XXXXXX", nullptr);
  gchar* data_dir = g_build_filename(base, "data", nullptr);
  gchar* cache_dir = g_build_filename(base, "cache", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  if (const char* proxy = std::getenv("BENCH_PROXY"); proxy && *proxy) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bench");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::noop", G_CALLBACK(on_noop),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "noop", nullptr);
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);  // the main window's
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
  gtk_main();
  return 0;
}
