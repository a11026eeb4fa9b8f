#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "support/result.hpp"

namespace vantle::shell::gtk {

class GtkApp;

// The command bridge of one web view. Page calls travel through a message handler that
// exists only in a private script world; its bridge script runs in the top frame alone and
// reports its own document's address, which the page cannot forge. Every call is checked
// against the access list before the command handler sees it, and answered exactly once on
// the main thread.
class CommandBridge {
 public:
  CommandBridge(GtkApp& app, WebKitUserContentManager* content, std::string window_label,
                std::string webview_label);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Registers the handler and adds the bridge and component scripts for the top frame.
  Result<void> install();
  // The main frame committed a new document at `uri`.
  void main_frame_committed(std::string uri) { committed_uri_ = std::move(uri); }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept;
  void handle(const std::string& text, JSCValue* value, WebKitScriptMessageReply* reply);

  GtkApp& app_;
  WebKitUserContentManager* content_;  // owned by the web view
  std::string window_label_;
  std::string webview_label_;
  std::string committed_uri_;
  gulong handler_ = 0;
};

}  // namespace vantle::shell::gtk
