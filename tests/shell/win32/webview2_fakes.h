#pragma once
// Stand-ins of the WebView2 objects the glue talks to: each implements the
// few methods the glue calls and records what it was asked; every other
// method is the generated stub's E_NOTIMPL (webview2_stubs.h).

#include <windows.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "shell/win32/webview2_com.h"
#include "webview2_stubs.h"

namespace qm::shell::win32::fakes {

using platform::win32::narrow;
using platform::win32::wide;

// IUnknown for a stub: answers IUnknown and the interfaces named.
template <class Stub>
class Fake : public Stub {
 public:
  explicit Fake(std::vector<IID> ids = {}) : m_ids(std::move(ids)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID& id : m_ids) known = known || IsEqualIID(riid, id);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Stub*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Fake() = default;

 private:
  std::atomic<ULONG> m_refs{1};
  std::vector<IID> m_ids;
};

// A new fake held by a ComPtr of its own type.
template <class T, class... A>
ComPtr<T> make_fake(A&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<A>(args)...));
}

inline HRESULT give(const std::string& text, LPWSTR* out) { return co_string(wide(text), out); }

class FakeSettings final : public Fake<ICoreWebView2Settings6Stub> {
 public:
  FakeSettings()
      : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
              IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6}) {}
  std::map<std::string, BOOL> set;
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return note("browser keys", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return note("pinch", v); }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override {
    return note("swipe", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return note("dev tools", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
    return note("status bar", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return note("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return note("script dialogs", v);
  }

 private:
  HRESULT note(const char* what, BOOL v) {
    set[what] = v;
    return S_OK;
  }
};

// A response as the environment made it.
class FakeResponse final : public Fake<ICoreWebView2WebResourceResponseStub> {
 public:
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

class FakeControllerOptions final : public Fake<ICoreWebView2ControllerOptions3Stub> {
 public:
  FakeControllerOptions()
      : Fake({IID_ICoreWebView2ControllerOptions, IID_ICoreWebView2ControllerOptions2,
              IID_ICoreWebView2ControllerOptions3}) {}
  std::optional<COREWEBVIEW2_COLOR> background;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    background = c;
    return S_OK;
  }
};

// An environment: makes responses, and keeps what a view asks to be made
// (its parent, its options) with the completion the test then calls.
class FakeEnvironment final : public Fake<ICoreWebView2Environment10Stub> {
 public:
  FakeEnvironment()
      : Fake({IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2,
              IID_ICoreWebView2Environment3, IID_ICoreWebView2Environment4,
              IID_ICoreWebView2Environment5, IID_ICoreWebView2Environment6,
              IID_ICoreWebView2Environment7, IID_ICoreWebView2Environment8,
              IID_ICoreWebView2Environment9, IID_ICoreWebView2Environment10}) {}

  struct Asked {
    HWND parent = nullptr;
    ComPtr<FakeControllerOptions> options;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
  };
  std::vector<Asked> asked;
  ComPtr<ICoreWebView2BrowserProcessExitedEventHandler> on_browser_exited;

  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto* response = new FakeResponse();
    response->status = status;
    response->reason = narrow(reason);
    response->headers = narrow(headers);
    char buffer[4096];
    ULONG got = 0;
    while (content && SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) {
      response->body.append(buffer, got);
    }
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    asked.push_back({parent, {}, ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(done)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    auto options = make_fake<FakeControllerOptions>();
    options->AddRef();
    *out = options.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // Only the fake itself makes options here.
    asked.push_back({parent,
                     ComPtr<FakeControllerOptions>(static_cast<FakeControllerOptions*>(options)),
                     ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(done)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* h, EventRegistrationToken*) override {
    on_browser_exited = ComPtr<ICoreWebView2BrowserProcessExitedEventHandler>(h);
    return S_OK;
  }
};

class FakeBrowserExited final : public Fake<ICoreWebView2BrowserProcessExitedEventArgsStub> {
 public:
  explicit FakeBrowserExited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) : kind(kind) {}
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind;
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

class FakeWebView final : public Fake<ICoreWebView2Stub> {
 public:
  FakeWebView() : Fake({IID_ICoreWebView2}) {}

  ComPtr<FakeSettings> settings = make_fake<FakeSettings>();
  std::string source = "about:blank";
  std::vector<std::string> filters;
  std::vector<std::string> scripts;
  std::vector<std::string> navigated;
  std::vector<std::string> posted;
  int reloads = 0;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> on_navigated;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> on_frame_navigation;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  ComPtr<ICoreWebView2ScriptDialogOpeningEventHandler> on_dialog;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> on_process_failed;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings->AddRef();
    *out = settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source, out); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigated.push_back(narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken*) override {
    return keep(on_navigated, h);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filters.push_back(narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    scripts.push_back(narrow(script));
    // The page must not load before its transport is in place.
    if (!navigated.empty()) return E_FAIL;
    return done->Invoke(S_OK, L"1");
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    posted.push_back(narrow(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(on_message, h);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(on_navigation, h);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken*) override {
    return keep(on_frame_navigation, h);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(on_new_window, h);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken*) override {
    return keep(on_resource, h);
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h,
                                                    EventRegistrationToken*) override {
    return keep(on_dialog, h);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken*) override {
    return keep(on_process_failed, h);
  }

 private:
  template <class H>
  static HRESULT keep(ComPtr<H>& slot, H* handler) {
    slot = ComPtr<H>(handler);
    return S_OK;
  }
};

class FakeController final : public Fake<ICoreWebView2Controller2Stub> {
 public:
  FakeController() : Fake({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}) {}

  ComPtr<FakeWebView> webview = make_fake<FakeWebView>();
  std::optional<RECT> bounds;
  std::optional<BOOL> visible;
  std::vector<BOOL> visibility;  // every put_IsVisible, in order
  std::optional<COREWEBVIEW2_COLOR> background;
  int focus_moves = 0;
  bool closed = false;
  ComPtr<ICoreWebView2FocusChangedEventHandler> on_got_focus;
  ComPtr<ICoreWebView2FocusChangedEventHandler> on_lost_focus;

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    webview->AddRef();
    *out = webview.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible = v;
    visibility.push_back(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++focus_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* h,
                                         EventRegistrationToken*) override {
    on_got_focus = ComPtr<ICoreWebView2FocusChangedEventHandler>(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* h,
                                          EventRegistrationToken*) override {
    on_lost_focus = ComPtr<ICoreWebView2FocusChangedEventHandler>(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    background = c;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
};

class FakeMessage final : public Fake<ICoreWebView2WebMessageReceivedEventArgsStub> {
 public:
  FakeMessage(std::string source, std::string text)
      : source(std::move(source)), text(std::move(text)) {}
  std::string source;
  std::string text;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source, out); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    return give(text, out);
  }
};

class FakeNavigation final : public Fake<ICoreWebView2NavigationStartingEventArgsStub> {
 public:
  explicit FakeNavigation(std::string uri, UINT64 id = 0) : uri(std::move(uri)), id(id) {}
  std::string uri;
  UINT64 id;
  bool cancelled = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel != FALSE;
    return S_OK;
  }
};

class FakeNavigated final : public Fake<ICoreWebView2NavigationCompletedEventArgsStub> {
 public:
  FakeNavigated(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id(id), success(success), status(status) {}
  UINT64 id;
  bool success;
  COREWEBVIEW2_WEB_ERROR_STATUS status;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    *out = id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = success ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    *out = status;
    return S_OK;
  }
};

class FakeNewWindow final : public Fake<ICoreWebView2NewWindowRequestedEventArgsStub> {
 public:
  bool handled = false;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h != FALSE;
    return S_OK;
  }
};

class FakeDeferral final : public Fake<ICoreWebView2DeferralStub> {
 public:
  bool completed = false;
  HRESULT STDMETHODCALLTYPE Complete() override {
    completed = true;
    return S_OK;
  }
};

class FakeDialog final : public Fake<ICoreWebView2ScriptDialogOpeningEventArgsStub> {
 public:
  FakeDialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::string text)
      : kind(kind), text(std::move(text)) {}
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind;
  std::string text;
  bool accepted = false;
  ComPtr<FakeDeferral> deferral;
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* out) override { return give(text, out); }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    deferral = make_fake<FakeDeferral>();
    deferral->AddRef();
    *out = deferral.get();
    return S_OK;
  }
};

class FakeProcessFailed final : public Fake<ICoreWebView2ProcessFailedEventArgsStub> {
 public:
  explicit FakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind(kind) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

class FakeHeaders final : public Fake<ICoreWebView2HttpRequestHeadersStub> {
 public:
  std::map<std::string, std::string> values;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* out) override {
    auto it = values.find(narrow(name));
    if (it == values.end()) return E_INVALIDARG;
    return give(it->second, out);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* has) override {
    *has = values.count(narrow(name)) ? TRUE : FALSE;
    return S_OK;
  }
};

class FakeRequest final : public Fake<ICoreWebView2WebResourceRequestStub> {
 public:
  explicit FakeRequest(std::string uri) : uri(std::move(uri)) {}
  std::string uri;
  ComPtr<FakeHeaders> headers = make_fake<FakeHeaders>();
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    headers->AddRef();
    *out = headers.get();
    return S_OK;
  }
};



class FakeResourceRequest final : public Fake<ICoreWebView2WebResourceRequestedEventArgsStub> {
 public:
  explicit FakeResourceRequest(std::string uri) : request(make_fake<FakeRequest>(std::move(uri))) {}
  ComPtr<FakeRequest> request;
  ComPtr<FakeResponse> response;
  ComPtr<FakeDeferral> deferral;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // Only the fake environment makes responses here.
    response = ComPtr<FakeResponse>(static_cast<FakeResponse*>(r));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    deferral = make_fake<FakeDeferral>();
    deferral->AddRef();
    *out = deferral.get();
    return S_OK;
  }
};

}  // namespace qm::shell::win32::fakes
