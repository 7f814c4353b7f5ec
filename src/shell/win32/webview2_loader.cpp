#include "shell/win32/webview2_loader.h"

#include <cstdio>

#include "platform/known_folders.h"
#include "platform/win32/wide.h"
#include "shell/win32/webview2_com.h"

namespace qm::shell::win32 {

HRESULT co_string(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

Result<Loader> load_loader(const std::filesystem::path& dll) {
  // Only the named file: a library of that name elsewhere on the search path
  // is never taken (a name without its folder would be looked for there), and
  // its own dependencies are looked for beside it, not beside the working
  // folder.
  if (!dll.is_absolute()) return make_error(kLoaderMissing);
  const std::filesystem::path file = std::filesystem::path(dll).make_preferred();
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return make_error(kLoaderMissing);
  Loader loader;
  loader.create_environment = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.browser_version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  loader.compare_versions = reinterpret_cast<CompareVersionsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CompareBrowserVersions")));
  if (!loader.create_environment || !loader.browser_version || !loader.compare_versions) {
    FreeLibrary(module);
    return make_error(kLoaderMissing);
  }
  return loader;
}

std::filesystem::path loader_beside_executable() {
  const auto exe = platform::executable_path();
  if (!exe) return {};
  return exe->parent_path() / L"WebView2Loader.dll";
}

Result<std::wstring> installed_runtime(const Loader& loader) {
  CoString version;
  const HRESULT result = loader.browser_version(nullptr, version.put());
  if (FAILED(result) || version.view().empty()) return make_error(kRuntimeMissing);
  std::wstring installed(version.view());
  // The loader's own comparison: it knows the runtime's version form (a
  // channel name may follow the numbers). A version it cannot compare is
  // taken as it is: the environment's start then says what is wrong.
  int order = 0;
  if (SUCCEEDED(loader.compare_versions(installed.c_str(), kRequiredRuntimeVersion, &order)) &&
      order < 0) {
    return make_error(runtime_too_old(installed));
  }
  return installed;
}

std::string runtime_too_old(const std::wstring& installed) {
  return "The Microsoft Edge WebView2 Runtime here is version " + platform::win32::narrow(installed) +
         ", and Quillmark needs version " + platform::win32::narrow(kRequiredRuntimeVersion) +
         " or newer to show its windows. Update the WebView2 Runtime and start Quillmark again.";
}

bool means_no_runtime(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

std::string failure_sentence(const std::string& what, HRESULT result) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string system;
  if (length > 0 && text) system = platform::win32::narrow(std::wstring_view(text, length));
  if (text) LocalFree(text);
  while (!system.empty() && (system.back() == '\n' || system.back() == '\r' ||
                             system.back() == ' ' || system.back() == '.')) {
    system.pop_back();
  }
  if (system.empty()) system = "unknown error";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return what + ": " + system + " (" + code + ").";
}

}  // namespace qm::shell::win32
