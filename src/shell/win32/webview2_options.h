#pragma once
// The environment's options, a COM object of the glue's own (the SDK's own
// options class needs WRL): the runtime version the SDK's headers describe,
// and the program's two schemes, registered before any view exists.

#include <windows.h>

#include <WebView2.h>

#include <string>
#include <vector>

#include "shell/win32/webview2_com.h"

namespace qm::shell::win32 {

// The runtime version the SDK's headers were made for: a runtime at least
// this new has every interface the glue asks for.
inline constexpr const wchar_t* kTargetRuntimeVersion = L"156.0.4314.35";

struct SchemeRegistration {
  std::wstring scheme;
  bool secure = true;
  bool authority = true;
  std::vector<std::wstring> allowed_origins;
};

// One scheme's registration object.
ComPtr<ICoreWebView2CustomSchemeRegistration> make_scheme_registration(SchemeRegistration scheme);

// The options of the program's environment: the page scheme and the asset
// scheme, both secure and with an authority ("quillmark://localhost/...",
// "qm-asset://localhost/..."), each reachable from the program's own origin.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace qm::shell::win32
