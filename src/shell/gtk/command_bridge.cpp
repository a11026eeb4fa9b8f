#include "shell/gtk/command_bridge.hpp"

#include <memory>

#include "shell/bridge.hpp"
#include "shell/bridge_judge.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/page_scripts.hpp"

namespace vantle::shell::gtk {

namespace {

constexpr const char* HANDLER_NAME = "vantle";

// One page call waiting for its answer. It is touched and released on the main thread only,
// and a call that no one answered is rejected when it is released, so no promise of the page
// is ever left pending.
class PendingReply {
 public:
  PendingReply(JSCValue* value, WebKitScriptMessageReply* reply, std::string command)
      : value_(owned_ref(value)),
        reply_(webkit_script_message_reply_ref(reply)),
        command_(std::move(command)) {}
  ~PendingReply() {
    if (!done_)
      webkit_script_message_reply_return_error_message(
          reply_, ("Command " + command_ + " was not answered").c_str());
    webkit_script_message_reply_unref(reply_);
  }
  void answer(bool ok, const std::string& payload) {
    if (done_)
      return;
    done_ = true;
    if (ok) {
      Owned<JSCValue> result(
          jsc_value_new_string(jsc_value_get_context(value_.get()), payload.c_str()));
      webkit_script_message_reply_return_value(reply_, result.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, payload.c_str());
    }
  }

 private:
  Owned<JSCValue> value_;
  WebKitScriptMessageReply* reply_;
  std::string command_;
  bool done_ = false;
};

std::shared_ptr<PendingReply> make_pending(JSCValue* value, WebKitScriptMessageReply* reply,
                                           std::string command) {
  // The last reference may be dropped by a worker; the release itself is moved to the main
  // thread.
  return std::shared_ptr<PendingReply>(new PendingReply(value, reply, std::move(command)),
                                       [](PendingReply* p) {
                                         if (on_main_thread()) {
                                           delete p;
                                         } else {
                                           post_to_main([p] { delete p; });
                                         }
                                       });
}

// A script for the top frame only, at document start, in the page's own world when
// `world` is null and else in the named world.
void add_top_frame_script(WebKitUserContentManager* content, const char* source,
                          const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

CommandBridge::CommandBridge(GtkApp& app, WebKitUserContentManager* content,
                             std::string window_label, std::string webview_label)
    : app_(app),
      content_(content),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)) {}

CommandBridge::~CommandBridge() {
  if (handler_)
    g_signal_handler_disconnect(content_, handler_);
}

Result<void> CommandBridge::install() {
  const std::string& world_name = app_.bridge_world();
  const std::string detailed = std::string("script-message-with-reply-received::") + HANDLER_NAME;
  handler_ = g_signal_connect(content_, detailed.c_str(), G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_, HANDLER_NAME, world_name.c_str())) {
    return fail("no se pudo registrar el puente de órdenes");
  }
  add_top_frame_script(content_, scripts::BRIDGE_WORLD_JS.data(), world_name.c_str());
  add_top_frame_script(content_, scripts::BRIDGE_PAGE_JS.data(), nullptr);
  add_top_frame_script(content_, scripts::COMPONENTS_JS.data(), nullptr);
  return {};
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer p) noexcept {
  auto* self = static_cast<CommandBridge*>(p);
  try {
    std::string text;
    if (jsc_value_is_string(value)) {
      OwnedChars raw(jsc_value_to_string(value));
      if (raw)
        text = raw.get();
    }
    self->handle(text, value, reply);
  } catch (...) {
    // Only a failure before the call was handed on reaches here; nothing has answered it.
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
  }
  return TRUE;
}

void CommandBridge::handle(const std::string& text, JSCValue* value,
                           WebKitScriptMessageReply* reply) {
  auto request = parse_bridge_request(text);
  if (!request) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return;
  }
  // The frame rule: a call is admitted only from the top frame of the window's committed
  // document of the application origin. The bridge script runs in the top frame alone, and
  // the document it names must belong to the origin the main frame has committed. A
  // same-origin frame can reach the top frame's global and so is admitted like the page
  // itself; frames of other origins and sandboxed frames cannot, and are refused.
  const auto* authority = app_.context().access;
  const bool admitted =
      authority && judge_call(*authority, request->command, window_label_, webview_label_,
                              request->document_url, committed_uri_);
  if (!admitted) {
    webkit_script_message_reply_return_error_message(reply,
                                                     not_allowed_message(request->command).c_str());
    return;
  }
  if (!request->args.is_object()) {
    webkit_script_message_reply_return_error_message(
        reply, ("invalid args for command `" + request->command + "`: expected an object").c_str());
    return;
  }

  // From here on the pending reply answers the call, once: with the command's answer, or
  // when it is released unanswered. A failure must not answer it a second time.
  auto pending = make_pending(value, reply, request->command);
  try {
    Invocation invocation;
    invocation.command = request->command;
    invocation.args = std::move(request->args);
    invocation.responder =
        std::make_shared<Responder>([pending](bool ok, std::string payload) mutable {
          post_to_main(
              [pending, ok, payload = std::move(payload)] { pending->answer(ok, payload); });
        });
    invocation.app = &app_;
    invocation.window_label = window_label_;
    invocation.webview_label = webview_label_;
    auto responder = invocation.responder;
    if (!app_.dispatch_command(invocation))
      responder->reject(not_found_message(request->command));
  } catch (...) {
  }
}

}  // namespace vantle::shell::gtk
