#include "shell/linux/gtk_shell_impl.h"

#include <cstdio>
#include <random>

#include "common/log.h"
#include "common/text.h"

namespace qm::shell {

// A fresh secret for one web view: 32 hexadecimal digits from the system's
// random source.
std::string make_view_secret() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    out += part;
  }
  return out;
}

// The script installed at document start in every own-origin top frame: the
// transport that ui/assets/core.js uses (with the program's facts for the
// pages, a JSON object read as data), and the link-click rule of the URL
// opener. Host messages arrive through `receive` as text and are handed on as
// text.
//
// Every message the transport posts begins with the view's secret, which only
// this script holds. The message handler is reachable from every frame of the
// view, whatever its origin; the host takes a message only when it carries
// the secret. A frame of the page's own origin could still reach `post` of
// its parent, so the transport sends nothing while the page holds any frame
// (no page needs one; the pages' policy keeps frames from loading and script
// written into them from running): only the own page's top frame can call.
// The functions it relies on are taken at document start, before any script
// of the page or of a frame could replace them.
//
// Link clicks: a primary-button click that the page has not handled, made
// without Meta or Alt, on a link that opens in a new window or is clicked
// with Ctrl or Shift held, whose address is http, https, mailto or tel, is
// cancelled and the address opened with the system's default handler. Its
// calls use ids counted down from the largest safe integer, so that they
// never meet the page's own ids.
std::string transport_script(const std::string& label, const std::string& secret,
                             const std::string& facts_json) {
  return "(() => {\n"
         "  if (window.__qmHost) return;\n"
         "  const handler = window.webkit.messageHandlers." +
         std::string(kHandlerName) +
         ";\n"
         "  const secret = " +
         js_string_literal(secret) +
         ";\n"
         "  const apply = Reflect.apply;\n"
         "  const toText = String;\n"
         "  const postMessage = handler.postMessage;\n"
         "  const framesOf = (Object.getOwnPropertyDescriptor(window, 'length') ||\n"
         "    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(window), 'length') || {}).get;\n"
         "  const send = (text) => {\n"
         "    if (typeof framesOf !== 'function' || apply(framesOf, window, []) !== 0) {\n"
         "      throw new Error('The host takes no calls while the page holds a frame.');\n"
         "    }\n"
         "    apply(postMessage, handler, [secret + toText(text)]);\n"
         "  };\n"
         "  const listeners = new Set();\n"
         "  let facts = {};\n"
         "  try { facts = JSON.parse(" +
         js_string_literal(facts_json) +
         "); } catch { facts = {}; }\n"
         "  if (!facts || typeof facts !== 'object' || Array.isArray(facts)) facts = {};\n"
         "  const host = Object.freeze({\n"
         "    label: " +
         js_string_literal(label) +
         ",\n"
         "    facts: Object.freeze(facts),\n"
         "    post(text) { send(text); },\n"
         "    subscribe(fn) { listeners.add(fn); return () => listeners.delete(fn); },\n"
         "    receive(text) {\n"
         "      for (const fn of [...listeners]) {\n"
         "        try { fn(text); } catch (e) { console.error(e); }\n"
         "      }\n"
         "    },\n"
         "  });\n"
         "  Object.defineProperty(window, '__qmHost', { value: host, writable: false, "
         "configurable: false });\n"
         "  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];\n"
         "  let linkCall = Number.MAX_SAFE_INTEGER;\n"
         "  window.addEventListener('click', (event) => {\n"
         "    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) "
         "return;\n"
         "    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];\n"
         "    const link = path.find((node) => node instanceof HTMLAnchorElement || node "
         "instanceof HTMLAreaElement);\n"
         "    if (!link || !link.href) return;\n"
         "    const target = String(link.target || '').toLowerCase();\n"
         "    const newWindow = target !== '' && target !== '_self' && target !== '_parent' && "
         "target !== '_top';\n"
         "    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;\n"
         "    let url;\n"
         "    try { url = new URL(link.href, document.baseURI); } catch { return; }\n"
         "    if (!schemes.includes(url.protocol)) return;\n"
         "    event.preventDefault();\n"
         "    send(JSON.stringify({ id: linkCall--, cmd: 'shell:opener.open_url', args: { url: "
         "url.href } }));\n"
         "  });\n"
         "})();\n";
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
