#pragma once
// The state of one WebView2 view, shared by its files. Event handlers hold it
// weakly: a handler that runs after its view is gone does nothing.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/scheme_server.h"
#include "shell/win32/webview2_view.h"

namespace qm::shell::win32 {

// What a view shows in place of its page when the runtime's processes could
// not be brought back.
inline constexpr const char* kPageProcessGaveUp =
    "The page's WebView2 process ended again and again, so this window cannot show its page. "
    "Start Quillmark again.";
inline constexpr const char* kBrowserProcessGaveUp =
    "The WebView2 browser process ended and could not be started again, so this window cannot "
    "show its page. Start Quillmark again.";

// How often a failure may be mended: at most `limit` mends within `window`.
// A page that fails for good uses it up and is then given up, where a page
// that fails now and then is mended every time.
class RecoveryBudget {
 public:
  using Clock = std::chrono::steady_clock;
  RecoveryBudget(size_t limit, Clock::duration window) : m_limit(limit), m_window(window) {}
  // Whether one more mend may be tried at `now`; counts it when so.
  bool spend(Clock::time_point now) {
    while (!m_spent.empty() && now - m_spent.front() >= m_window) m_spent.pop_front();
    if (m_spent.size() >= m_limit) return false;
    m_spent.push_back(now);
    return true;
  }

 private:
  size_t m_limit;
  Clock::duration m_window;
  std::deque<Clock::time_point> m_spent;
};

// Page reloads after the page's process ended, per view; new browser
// processes, per environment.
inline constexpr size_t kRecoveryLimit = 3;
inline constexpr std::chrono::minutes kRecoveryWindow{5};

struct WebView2View::Core : std::enable_shared_from_this<WebView2View::Core> {
  std::shared_ptr<const ViewShared> shared;
  ViewSpec spec;
  ViewCallbacks callbacks;
  // What the page's transport puts before every message.
  std::string secret;

  // The window the view stands in (for a controller made again).
  HWND parent = nullptr;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  bool failed = false;
  bool navigated = false;  // the page's navigation was asked for
  // The browser process ended; the view waits for a new one.
  bool browser_lost = false;

  // Requests kept until the controller is there.
  std::optional<ViewBounds> bounds;
  std::optional<bool> visible;
  bool focus_wanted = false;
  std::deque<std::string> messages;

  // The page's own navigations under way (their ids), and the mending of
  // the page's process.
  std::set<uint64_t> own_navigations;
  RecoveryBudget reloads{kRecoveryLimit, kRecoveryWindow};
  bool unresponsive = false;

  // Asset requests answered on a thread of their own, by id.
  struct HeldRequest {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };
  uint64_t next_request = 1;
  std::map<uint64_t, HeldRequest> held;

  void report(const std::string& sentence);
  // Whether an event came from the view's present web view (not from one
  // that a new browser process has replaced).
  bool current(ICoreWebView2* sender) const { return !sender || sender == webview.get(); }
  HRESULT wire(ICoreWebView2Environment* env, ICoreWebView2Controller* ctl);
  void post_message(const std::string& message);
  // Tells the controller whether the window is shown (see set_visible).
  void tell_visibility();
  // Asks `env` for this view's controller in `parent`.
  void create(ComPtr<ICoreWebView2Environment> env);
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completion(
      ComPtr<ICoreWebView2Environment> env);
  // The browser process ended and `env` is its successor: the view is made
  // there again, with its page, bounds and visibility. With none, the view
  // gives up with kBrowserProcessGaveUp.
  void remake(ComPtr<ICoreWebView2Environment> env);
  // The page's process ended; the browser process ended.
  void page_process_ended();
  void browser_process_ended();
  RecoveryBudget::Clock::time_point now() const;

  // webview2_resources.cpp
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT respond(ICoreWebView2WebResourceRequestedEventArgs* args, const SchemeResponse& r);
  void finish_held(uint64_t id, const SchemeResponse& r);
};

}  // namespace qm::shell::win32
