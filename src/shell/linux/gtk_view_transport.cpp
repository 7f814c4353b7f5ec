#include "shell/linux/gtk_shell_impl.h"

#include "common/log.h"
#include "common/text.h"
#include "shell/page_transport.h"

namespace qm::shell {

// The transport script of a WebKit view: the page posts through the view's
// script-message handler, and the host hands its texts to
// `window.__qmHost.receive` (deliver, in gtk_shell_impl.h).
std::string transport_script(const std::string& label, const std::string& secret,
                             const std::string& facts_json) {
  TransportChannel channel;
  channel.take = "  const handler = window.webkit.messageHandlers." + std::string(kHandlerName) +
                 ";\n"
                 "  const postMessage = handler.postMessage;\n";
  channel.post = "apply(postMessage, handler, [message])";
  return page_transport_script(label, secret, facts_json, channel);
}

void deliver_text(WebKitWebView* view, const std::string& message) {
  // A GVariant string is UTF-8 without NUL; a host message is JSON text,
  // which holds neither a raw NUL nor (once made safe) invalid bytes.
  const std::string safe = is_valid_utf8(message) ? std::string() : to_utf8_lossy(message);
  const std::string& text = safe.empty() ? message : safe;
  if (text.find('\0') != std::string::npos) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "text", g_variant_new_string(text.c_str()));
  static constexpr char kBody[] = "if (window.__qmHost) window.__qmHost.receive(text);";
  webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_dict_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GtkShell::Impl* impl = record->impl;
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // Only the own page's transport knows the secret; a message without it
  // comes from another frame of the view, or from a page of another origin.
  if (message.compare(0, record->secret.size(), record->secret) != 0) {
    log_line("bridge", "dropped a message from outside the page's top frame in window " +
                           record->label);
    return;
  }
  message.erase(0, record->secret.size());
  const Caller caller{GtkShell::Impl::view_is_own(record->view), record->label};
  static const CommandTable kEmpty;
  const std::string label = record->label;
  handle_page_message(message, caller, impl->commands ? *impl->commands : kEmpty,
                      impl->shell_functions, impl->permissions,
                      [impl, label](std::string reply) {
                        (void)impl->post([impl, label, reply = std::move(reply)] {
                          impl->deliver(label, reply);
                        });
                      });
}

}  // namespace qm::shell
