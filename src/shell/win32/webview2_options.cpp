#include "shell/win32/webview2_options.h"

#include <utility>

#include "platform/win32/wide.h"
#include "shell/page_url.h"

namespace qm::shell::win32 {

namespace {

using platform::win32::wide;

class SchemeObject final : public ICoreWebView2CustomSchemeRegistration {
 public:
  explicit SchemeObject(SchemeRegistration scheme) : m_scheme(std::move(scheme)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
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

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return co_string(m_scheme.scheme, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = m_scheme.secure ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    m_scheme.secure = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    const size_t n = m_scheme.allowed_origins.size();
    if (n == 0) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(n * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < n; ++i) {
      if (FAILED(co_string(m_scheme.allowed_origins[i], &list[i]))) {
        for (size_t j = 0; j < i; ++j) CoTaskMemFree(list[j]);
        CoTaskMemFree(list);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(n);
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    if (count > 0 && !origins) return E_POINTER;
    m_scheme.allowed_origins.clear();
    for (UINT32 i = 0; i < count; ++i) m_scheme.allowed_origins.emplace_back(origins[i] ? origins[i] : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = m_scheme.authority ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    m_scheme.authority = value != FALSE;
    return S_OK;
  }

 private:
  ~SchemeObject() = default;
  RefCount m_refs;
  SchemeRegistration m_scheme;
};

// The options: every string setting empty but the target version, single
// sign-on off, and the registered schemes.
class OptionsObject final : public ICoreWebView2EnvironmentOptions,
                            public ICoreWebView2EnvironmentOptions4 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_refs.add(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = m_refs.release();
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_string(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    m_arguments = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return co_string(m_language, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    m_language = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_string(m_target, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    m_target = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = m_single_sign_on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    m_single_sign_on = allow;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (m_schemes.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(m_schemes.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < m_schemes.size(); ++i) {
      list[i] = m_schemes[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(m_schemes.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    if (count > 0 && !registrations) return E_POINTER;
    m_schemes.clear();
    for (UINT32 i = 0; i < count; ++i) {
      if (registrations[i]) m_schemes.emplace_back(registrations[i]);
    }
    return S_OK;
  }

 private:
  ~OptionsObject() = default;
  RefCount m_refs;
  std::wstring m_arguments;
  std::wstring m_language;
  std::wstring m_target = kTargetRuntimeVersion;
  BOOL m_single_sign_on = FALSE;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

}  // namespace

ComPtr<ICoreWebView2CustomSchemeRegistration> make_scheme_registration(SchemeRegistration scheme) {
  return ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeObject(std::move(scheme)));
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new OptionsObject());
  const std::wstring origin = wide(own_origin());
  ComPtr<ICoreWebView2CustomSchemeRegistration> schemes[] = {
      make_scheme_registration({wide(kPageScheme), true, true, {origin}}),
      make_scheme_registration({wide(kAssetScheme), true, true, {origin}}),
  };
  ICoreWebView2CustomSchemeRegistration* list[] = {schemes[0].get(), schemes[1].get()};
  if (auto with_schemes = options.query<ICoreWebView2EnvironmentOptions4>()) {
    (void)with_schemes->SetCustomSchemeRegistrations(2, list);
  }
  return options;
}

}  // namespace qm::shell::win32
