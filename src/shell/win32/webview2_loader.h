#pragma once
// WebView2Loader.dll, loaded at run time from beside the executable (its
// static library is for another compiler), and the sentences that say why no
// web view can be made.

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <string>

#include "common/result.h"

namespace qm::shell::win32 {

inline constexpr const char* kLoaderMissing =
    "WebView2Loader.dll is missing beside Quillmark.exe, so Quillmark cannot show its windows.";
inline constexpr const char* kRuntimeMissing =
    "The Microsoft Edge WebView2 Runtime is not installed, so Quillmark cannot show its windows. "
    "Install the WebView2 Runtime and start Quillmark again.";

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
using CompareVersionsFn = HRESULT(STDAPICALLTYPE*)(PCWSTR version1, PCWSTR version2, int* result);

// The oldest runtime that has every interface the glue cannot do without: the
// custom scheme registrations of the environment's options (the program's own
// origin) came with it; the controller's background colour is older.
inline constexpr const wchar_t* kRequiredRuntimeVersion = L"110.0.1587.40";

// The loader's three entry points. The library stays loaded until the process
// ends: the environment it makes uses it for as long as the process runs.
struct Loader {
  CreateEnvironmentFn create_environment = nullptr;
  BrowserVersionFn browser_version = nullptr;
  CompareVersionsFn compare_versions = nullptr;
};

// Loads the loader from exactly `dll`, an absolute path (no search path). A
// library that is missing, cannot be loaded or lacks an entry point, and a
// path that is not absolute, give kLoaderMissing.
Result<Loader> load_loader(const std::filesystem::path& dll);

// The loader's place: WebView2Loader.dll beside the running executable (empty
// when the executable's own path cannot be had).
std::filesystem::path loader_beside_executable();

// Whether the runtime is there and new enough: its version, kRuntimeMissing,
// or the sentence of a runtime older than kRequiredRuntimeVersion (naming both).
Result<std::wstring> installed_runtime(const Loader& loader);

// The sentence of a runtime too old for the program.
std::string runtime_too_old(const std::wstring& installed);

// Whether a failure of creating the environment means that no runtime is
// installed.
bool means_no_runtime(HRESULT result);

// "{what}: {the system's text of the result} (0x80004005)." for a failure
// that is neither of the two above.
std::string failure_sentence(const std::string& what, HRESULT result);

}  // namespace qm::shell::win32
