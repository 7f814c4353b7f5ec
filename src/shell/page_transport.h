#pragma once
// The script that every shell installs at document start in its pages: the
// transport that ui/assets/core.js uses (`window.__qmHost`, with the
// program's facts for the pages, a JSON object read as data) and the
// link-click rule of the URL opener. What differs between web views is only
// how a text reaches the host and how the host's texts come back: the
// channel.
//
// Every message the transport posts begins with the view's secret, which only
// this script holds: the host takes a message only when it carries the
// secret, so a script that reaches the web view's own posting function (from
// a frame, say) cannot speak for the page. A frame of the page's own origin
// could still reach `post` of its parent, so the transport sends nothing
// while the page holds any frame (no page needs one; the pages' policy keeps
// frames from loading and script written into them from running): only the
// own page's top frame can call. The functions it relies on are taken at
// document start, before any script of the page or of a frame could replace
// them.
//
// Link clicks: a primary-button click that the page has not handled, made
// without Meta or Alt, on a link that opens in a new window or is clicked
// with Ctrl or Shift held, whose address is http, https, mailto or tel, is
// cancelled and the address opened with the system's default handler. Its
// calls use ids counted down from the largest safe integer, so that they
// never meet the page's own ids.

#include <string>
#include <string_view>

namespace qm::shell {

// The JavaScript of one web view's channel. The script runs them inside
// its own function, where `apply` is Reflect.apply.
struct TransportChannel {
  // A condition for installing the transport at all ("" for always).
  std::string guard;
  // Statements that take, at document start, what `post` uses.
  std::string take;
  // An expression that hands the text `message` (the secret included) to the
  // host.
  std::string post;
  // Statements run once `host` exists, handing every host text to
  // `host.receive` ("" when the host calls `window.__qmHost.receive` itself).
  std::string connect;
};

std::string page_transport_script(std::string_view label, std::string_view secret,
                                  std::string_view facts_json, const TransportChannel& channel);

// The channel of a web view that gives its pages `window.chrome.webview`
// (postMessage, and "message" events carrying the host's texts), as WebView2
// does. The transport is installed only in a top document of `origin` (the
// program's own origin; a test gives another); the web view hands the host
// only its top document's messages anyway.
TransportChannel chrome_webview_channel(std::string_view origin);

// A fresh secret for one web view: 32 hexadecimal digits from the system's
// random source.
std::string make_view_secret();

}  // namespace qm::shell
