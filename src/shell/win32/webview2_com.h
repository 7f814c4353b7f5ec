#pragma once
// The little COM the WebView2 glue needs without WRL: an owning interface
// pointer, and one handler class for every completion and event handler
// interface (IUnknown and an Invoke that calls a function).
//
// Threads: WebView2 calls every handler on the main thread.

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace qm::shell::win32 {

// The interface identifier of an interface type. mingw-w64 has no __uuidof for
// the SDK's interfaces: each one the glue queries or implements is named here.
template <class I>
struct InterfaceId;

#define QM_WV2_INTERFACE(I)                     \
  template <>                                   \
  struct InterfaceId<I> {                       \
    static const IID& get() { return IID_##I; } \
  };

QM_WV2_INTERFACE(ICoreWebView2)
QM_WV2_INTERFACE(ICoreWebView2Controller)
QM_WV2_INTERFACE(ICoreWebView2Controller2)
QM_WV2_INTERFACE(ICoreWebView2Environment)
QM_WV2_INTERFACE(ICoreWebView2Environment5)
QM_WV2_INTERFACE(ICoreWebView2Environment10)
QM_WV2_INTERFACE(ICoreWebView2ControllerOptions)
QM_WV2_INTERFACE(ICoreWebView2ControllerOptions3)
QM_WV2_INTERFACE(ICoreWebView2Settings)
QM_WV2_INTERFACE(ICoreWebView2Settings3)
QM_WV2_INTERFACE(ICoreWebView2Settings5)
QM_WV2_INTERFACE(ICoreWebView2Settings6)
QM_WV2_INTERFACE(ICoreWebView2EnvironmentOptions)
QM_WV2_INTERFACE(ICoreWebView2EnvironmentOptions4)
QM_WV2_INTERFACE(ICoreWebView2CustomSchemeRegistration)
QM_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
QM_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
QM_WV2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
QM_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler)
QM_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler)
QM_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler)
QM_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler)
QM_WV2_INTERFACE(ICoreWebView2ScriptDialogOpeningEventHandler)
QM_WV2_INTERFACE(ICoreWebView2Deferral)
QM_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler)
QM_WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler)
QM_WV2_INTERFACE(ICoreWebView2BrowserProcessExitedEventHandler)
QM_WV2_INTERFACE(ICoreWebView2FocusChangedEventHandler)
#undef QM_WV2_INTERFACE

// An owning interface pointer.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(I* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds.
  static ComPtr adopt(I* p) {
    ComPtr out;
    out.m_p = p;
    return out;
  }

  I* get() const { return m_p; }
  I* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // The address to receive an out-parameter; what was held is released.
  I** put() {
    reset();
    return &m_p;
  }
  void reset() {
    if (m_p) std::exchange(m_p, nullptr)->Release();
  }

  // The same object's interface J, or nothing.
  template <class J>
  ComPtr<J> query() const {
    ComPtr<J> out;
    if (m_p) (void)m_p->QueryInterface(InterfaceId<J>::get(), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  I* m_p = nullptr;
};

// A reference count for the glue's own COM objects.
class RefCount {
 public:
  ULONG add() { return ++m_count; }
  ULONG release() { return --m_count; }

 private:
  std::atomic<ULONG> m_count{1};
};

// One handler object of interface I: Invoke calls `fn` with Invoke's own
// arguments and returns its result.
template <class I, class Signature = decltype(&I::Invoke)>
class Handler;

template <class I, class Owner, class... Args>
class Handler<I, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final : public I {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit Handler(Function fn) : m_fn(std::move(fn)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, InterfaceId<I>::get())) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_refs.add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = m_refs.release();
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_fn ? m_fn(args...) : S_OK; }

 private:
  ~Handler() = default;
  RefCount m_refs;
  Function m_fn;
};

// A new handler of interface I calling `fn`.
template <class I, class F>
ComPtr<I> make_handler(F&& fn) {
  using H = Handler<I>;
  return ComPtr<I>::adopt(new H(typename H::Function(std::forward<F>(fn))));
}

// A string that COM hands out (CoTaskMemAlloc), freed with CoTaskMemFree.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(m_text); }
  LPWSTR* put() {
    CoTaskMemFree(m_text);
    m_text = nullptr;
    return &m_text;
  }
  const wchar_t* get() const { return m_text; }
  std::wstring_view view() const {
    return m_text ? std::wstring_view(m_text) : std::wstring_view();
  }

 private:
  LPWSTR m_text = nullptr;
};

// A copy of `text` that COM's caller frees (CoTaskMemFree); E_OUTOFMEMORY
// when it cannot be had.
HRESULT co_string(std::wstring_view text, LPWSTR* out);

}  // namespace qm::shell::win32
