#pragma once
// The WebView2 environment's helpers that tests reach directly.

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "shell/win32/web_view.h"
#include "shell/win32/webview2_loader.h"

namespace qm::shell::win32 {

// The web views' data folder: the configured one, else "WebView2" in the
// program's data folder (%LOCALAPPDATA%\Quillmark).
std::filesystem::path user_data_folder(const std::string& configured);

// Makes the folder and each missing folder above it. The folder is the
// runtime's own (the program writes nothing there), so links on the way are
// followed, as the runtime follows them.
Status make_data_folder(const std::filesystem::path& folder);

// make_webview2_environment with the loader at `loader` in place of the one
// beside the executable.
std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config,
                                                           const std::filesystem::path& loader);
// ... with `loader`'s entry points as they are given.
std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config,
                                                           Loader loader);

}  // namespace qm::shell::win32
