#pragma once
// One WebView2 web view (a controller and its core web view) behind the
// shell's WebView seam: the page transport, the two schemes, the navigation
// rules, dialogs, focus and failures.
//
// The view is made before its controller exists; `controller_handler` gives
// the completion handler that CreateCoreWebView2Controller takes, and
// `attach` wires a controller (a test hands it one of its own). Requests made
// before then are kept (web_view.h).
//
// Threads: the main thread, except what is said of ViewShared::post.

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/win32/web_view.h"
#include "shell/win32/webview2_com.h"

namespace qm::shell::win32 {

class MainThreadPoster;

// What the views of one environment share.
struct ViewShared {
  const PageStore* pages = nullptr;
  AssetScope* assets = nullptr;
  std::string page_facts = "{}";
  // Carries the answer of an asset request, read on a thread of its own,
  // back to the main thread, and the mending of a failed page out of the
  // runtime's event. None: both are done at once.
  std::shared_ptr<const MainThreadPoster> poster;
  // A view whose browser process ended tells the environment, which makes a
  // new one and the views again. None: the view gives up at once.
  std::function<void()> browser_lost;
  // The clock of the mending's budget; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The transport script of a WebView2 page (page_transport.h), installed only
// in a top document of the program's own origin.
std::string webview2_transport_script(const std::string& label, const std::string& secret,
                                      const std::string& facts_json);

class WebView2View final : public WebView {
 public:
  WebView2View(std::shared_ptr<const ViewShared> shared, ViewSpec spec, ViewCallbacks callbacks);
  ~WebView2View() override;
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  // Makes this view's controller in `parent` from `environment`, with the
  // view's background from its first frame where the runtime takes
  // controller options; a failure is reported through `failed`.
  void create(ComPtr<ICoreWebView2Environment> environment, HWND parent);
  // The completion handler for making this view's controller in
  // `environment`: it attaches the controller, or reports the failure.
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_handler(
      ComPtr<ICoreWebView2Environment> environment);

  // Wires `controller` (made in `environment`): settings, background, the
  // schemes, the transport, the events, the kept requests, and last the
  // navigation to the page. A failure is also reported through `failed`.
  HRESULT attach(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller);
  // The controller could not be made: reported through `failed`.
  void attach_failed(HRESULT result);
  // The view cannot be made, for the reason `sentence` gives.
  void fail(const std::string& sentence);

  void set_bounds(const ViewBounds& bounds) override;
  void set_visible(bool visible) override;
  void parent_moved() override;
  void focus() override;
  void deliver(const std::string& message) override;
  std::string current_url() const override;

  struct Core;
  std::weak_ptr<Core> core() const { return m_core; }

 private:
  std::shared_ptr<Core> m_core;
};

}  // namespace qm::shell::win32
