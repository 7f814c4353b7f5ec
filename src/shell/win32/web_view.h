#pragma once
// The seam between the Windows shell's top-level windows (win32_shell) and
// the web view that each one holds (webview2_*). The windows know nothing of
// WebView2; the web views know nothing of window options, sizes or the tray.
//
// Threads: everything here is called and calls back on the main thread (the
// thread that runs the shell's message loop, a COM single-threaded
// apartment).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace qm::shell {
class AssetScope;
class PageStore;
}  // namespace qm::shell

namespace qm::shell::win32 {

// A rectangle in the parent window's client area, physical pixels.
struct ViewBounds {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// What one web view asks of its window and of the shell. Every member may be
// empty.
struct ViewCallbacks {
  // A page message that came from the own page's top frame, with whether the
  // document it came from is of the program's own origin. The shell hands it
  // to the command bridge (handle_page_message) with the window's label.
  std::function<void(std::string text, bool own_origin)> message;
  // The page's alert or confirm: shown as a message box owned by the window,
  // after the web view's event has returned (the page waits meanwhile);
  // `answer` is called once, when the box closes, with true for OK.
  std::function<void(const std::string& text, bool confirm, std::function<void(bool)> answer)>
      script_dialog;
  // The web view took or lost the keyboard focus.
  std::function<void(bool focused)> focus_changed;
  // The view could not be made, its page did not load, or the runtime's
  // processes ended and could not be brought back: one sentence for the
  // window to show where the page would stand. Said once.
  std::function<void(const std::string& sentence)> failed;
};

// How the view is made: from the window's options.
struct ViewSpec {
  std::string label;
  std::string url;  // the page's own-origin URL (page_url)
  bool transparent = false;
  std::optional<Rgba> background;
  NavigationHandler navigation;  // none: every navigation goes ahead
  // The page keeps running at its full pace while its window is hidden (the
  // overlay's pages poll the live flags then too): the runtime is not told
  // that such a window is hidden, only that it was shown again.
  bool runs_hidden = false;
};

// One web view inside a top-level window. Requests made before the view is
// ready are kept and applied once it is (the last bounds and visibility
// win; messages are delivered in order).
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void set_bounds(const ViewBounds& bounds) = 0;
  // The window was shown (true) or hidden or minimised (false).
  virtual void set_visible(bool visible) = 0;
  // The parent window moved (menus and tooltips of the view follow it).
  virtual void parent_moved() = 0;
  // Gives the view the keyboard focus.
  virtual void focus() = 0;
  // A host message (a reply or an event, bridge.h) for the page. Dropped
  // when the view does not show a page of the program's own origin.
  virtual void deliver(const std::string& message) = 0;
  // The URL the view shows; empty before its first navigation.
  virtual std::string current_url() const = 0;
};

// Everything the views of one process share.
struct ViewEnvironmentConfig {
  const PageStore* pages = nullptr;  // outlives the environment
  AssetScope* assets = nullptr;      // outlives the environment
  std::string page_facts = "{}";     // what every page reads as its host's facts
  // The web views' own data (UTF-8 path); empty: "WebView2" in the program's
  // data folder (%LOCALAPPDATA%\Quillmark\WebView2).
  std::string user_data_folder;
  // The clock that bounds the mending of failed runtime processes; none:
  // the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The web-view runtime of the process: started once, before the first view.
class ViewEnvironment {
 public:
  virtual ~ViewEnvironment() = default;
  // Starts the runtime. `done` runs once on the main thread: ok, or the one
  // sentence that says why no web view can be made (no runtime installed,
  // the loader missing, ...).
  virtual void start(std::function<void(Status)> done) = 0;
  // Makes a view in `parent` (an HWND). Only after `start` reported ok.
  virtual std::unique_ptr<WebView> create_view(uint64_t parent, const ViewSpec& spec,
                                               ViewCallbacks callbacks) = 0;
};

// The WebView2 runtime (webview2_environment.cpp).
std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config);

}  // namespace qm::shell::win32
