/*
 * Builds the script each shell injects at document start, plus the pieces it is built from.
 * make_view_secret gives the prefix the host checks on every message, and chrome_webview_channel
 * gives the JavaScript snippets for a web view exposing window.chrome.webview.
 * page_transport_script splices its inputs in a fixed order: the guard, the channel's take
 * statements, the secret and send, the frozen host object, the channel's connect statements, and a
 * window click handler. connect must follow the definition of host, which it references.
 */
#include "shell/page_transport.h"

#include <cstdio>
#include <random>

#include "shell/bridge.h"
#include "shell/page_url.h"

namespace qm::shell {

std::string make_view_secret() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    // Each value is printed as eight zero-padded lowercase hex digits, which part[9] holds with
    // its terminator; four of them give 32 digits.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    out += part;
  }
  return out;
}

TransportChannel chrome_webview_channel(std::string_view origin) {
  const auto parts = parse_url(origin);
  std::string host = parts ? parts->host : std::string();
  if (parts && parts->port) host += ":" + std::to_string(*parts->port);
  TransportChannel channel;
  // If the origin does not parse, the guard compares against ":" and an empty host.
  channel.guard = "window === window.top && location.protocol === " +
                  js_string_literal((parts ? parts->scheme : std::string()) + ":") +
                  " && location.host === " + js_string_literal(host);
  // The functions are read once here and later called through apply with webview as this, so
  // replacing them on webview afterwards has no effect on the transport.
  channel.take =
      "  const webview = window.chrome && window.chrome.webview;\n"
      "  if (!webview) return;\n"
      "  const postMessage = webview.postMessage;\n"
      "  const addListener = webview.addEventListener;\n";
  channel.post = "apply(postMessage, webview, [message])";
  channel.connect =
      "  apply(addListener, webview, ['message', (event) => {\n"
      "    if (typeof event.data === 'string') host.receive(event.data);\n"
      "  }]);\n";
  return channel;
}

std::string page_transport_script(std::string_view label, std::string_view secret,
                                  std::string_view facts_json, const TransportChannel& channel) {
  // Running the script again in the same document does nothing once __qmHost is defined.
  std::string out = "(() => {\n  if (window.__qmHost) return;\n";
  // An empty guard installs the transport unconditionally.
  if (!channel.guard.empty()) out += "  if (!(" + channel.guard + ")) return;\n";
  out += "  const apply = Reflect.apply;\n";
  out += channel.take;
  out += "  const secret = " + js_string_literal(secret) + ";\n";
  // send reads the frame count through window.length's original getter, taken from the window or
  // its prototype, and throws unless that getter exists and returns 0. The facts fall back to {}
  // when the JSON does not parse or is not a plain object, for example an array or null. receive
  // iterates over a copy of the listeners, so a listener that unsubscribes mid-dispatch does not
  // disturb the loop, and a throwing listener is only logged.
  out +=
      "  const toText = String;\n"
      "  const framesOf = (Object.getOwnPropertyDescriptor(window, 'length') ||\n"
      "    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(window), 'length') || {}).get;\n"
      "  const send = (text) => {\n"
      "    if (typeof framesOf !== 'function' || apply(framesOf, window, []) !== 0) {\n"
      "      throw new Error('The host takes no calls while the page holds a frame.');\n"
      "    }\n"
      "    const message = secret + toText(text);\n"
      "    " + channel.post + ";\n"
      "  };\n"
      "  const listeners = new Set();\n"
      "  let facts = {};\n"
      "  try { facts = JSON.parse(" + js_string_literal(facts_json) + "); } catch { facts = {}; }\n"
      "  if (!facts || typeof facts !== 'object' || Array.isArray(facts)) facts = {};\n"
      "  const host = Object.freeze({\n"
      "    label: " + js_string_literal(label) + ",\n"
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
      "configurable: false });\n";
  out += channel.connect;
  // The listener sits on window, so it runs after the page's bubbling handlers, which is why a
  // click they cancelled is skipped; each link click takes the next id below the previous one.
  out +=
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
  return out;
}

}  // namespace qm::shell
