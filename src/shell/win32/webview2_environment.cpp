// The WebView2 runtime of the process: the loader beside the executable, the
// web views' own data folder, one environment with the program's schemes,
// and a controller for every view.

#include <windows.h>

#include <memory>
#include <utility>

#include "common/log.h"
#include "common/path_text.h"
#include "platform/contained_files.h"
#include "platform/known_folders.h"
#include "platform/win32/wide.h"
#include "shell/asset_reader.h"
#include "shell/win32/web_view.h"
#include "shell/win32/webview2_environment.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/webview2_main_thread.h"
#include "shell/win32/webview2_options.h"
#include "shell/win32/webview2_view.h"

namespace qm::shell::win32 {

namespace {

using platform::win32::wide;

class WebView2Environment final : public ViewEnvironment {
 public:
  WebView2Environment(ViewEnvironmentConfig config, std::filesystem::path loader)
      : m_config(std::move(config)), m_loader_path(std::move(loader)) {}

  void start(std::function<void(Status)> done) override {
    // What the runtime's completion reaches: held weakly, so that a
    // completion after the environment went does nothing.
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    m_state = state;
    Result<Loader> loader = load_loader(m_loader_path);
    if (!loader) return state->report(loader.error());
    if (Result<std::wstring> runtime = installed_runtime(*loader); !runtime) {
      return state->report(runtime.error());
    }
    const std::filesystem::path folder = user_data_folder(m_config.user_data_folder);
    if (Status made = make_data_folder(folder); !made) {
      return state->report(make_error("The web views' data folder " + path_display(folder) +
                                      " could not be made: " + made.message()));
    }
    auto shared = std::make_shared<ViewShared>();
    shared->pages = m_config.pages;
    shared->assets = m_config.assets;
    shared->page_facts = m_config.page_facts;
    if (m_config.assets) shared->reads = std::make_shared<AssetReader>(*m_config.assets);
    shared->poster = std::make_shared<MainThreadPoster>();
    m_shared = shared;

    // The completion runs on this thread later, or at once inside the call.
    std::weak_ptr<State> weak = state;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          const auto held = weak.lock();
          if (!held) return S_OK;
          if (FAILED(result) || !environment) {
            held->report(environment_failure(FAILED(result) ? result : E_FAIL));
            return S_OK;
          }
          held->environment = ComPtr<ICoreWebView2Environment>(environment);
          held->report(ok());
          return S_OK;
        });
    const ComPtr<ICoreWebView2EnvironmentOptions> options = make_environment_options();
    const HRESULT hr =
        loader->create_environment(nullptr, folder.c_str(), options.get(), handler.get());
    if (FAILED(hr)) state->report(environment_failure(hr));
  }

  std::unique_ptr<WebView> create_view(uint64_t parent, const ViewSpec& spec,
                                       ViewCallbacks callbacks) override {
    auto view = std::make_unique<WebView2View>(m_shared, spec, std::move(callbacks));
    const ComPtr<ICoreWebView2Environment> environment =
        m_state ? m_state->environment : ComPtr<ICoreWebView2Environment>();
    if (!environment) {
      view->fail("The WebView2 environment is not running, so this window cannot show its page.");
      return view;
    }
    const HRESULT hr = environment->CreateCoreWebView2Controller(
        reinterpret_cast<HWND>(static_cast<uintptr_t>(parent)),
        view->controller_handler(environment).get());
    if (FAILED(hr)) view->attach_failed(hr);
    return view;
  }

 private:
  static Error environment_failure(HRESULT result) {
    if (means_no_runtime(result)) return make_error(kRuntimeMissing);
    return make_error(failure_sentence(
        "The WebView2 environment could not be started, so Quillmark cannot show its windows",
        result));
  }

  struct State {
    std::function<void(Status)> done;
    bool reported = false;
    ComPtr<ICoreWebView2Environment> environment;

    // The start's one report.
    void report(Status status) {
      if (reported) return;
      reported = true;
      if (!status) log_line("webview", status.message());
      if (done) done(std::move(status));
    }
  };

  ViewEnvironmentConfig m_config;
  std::filesystem::path m_loader_path;
  std::shared_ptr<State> m_state;
  std::shared_ptr<const ViewShared> m_shared = std::make_shared<ViewShared>();
};

}  // namespace

std::filesystem::path user_data_folder(const std::string& configured) {
  if (!configured.empty()) return path_from_utf8(configured);
  if (auto data = platform::data_folder()) return *data / L"WebView2";
  return {};
}

Status make_data_folder(const std::filesystem::path& folder) {
  if (folder.empty() || !folder.is_absolute()) {
    return make_error("it is not an absolute path");
  }
  // Walked from the local application data folder when it lies below it,
  // else from its own parent, without following a link on the way.
  std::filesystem::path top = folder.parent_path();
  if (const auto local = platform::local_app_data()) {
    const auto relative = folder.lexically_normal().lexically_relative(local->lexically_normal());
    if (!relative.empty() && *relative.begin() != L"..") {
      return platform::create_folders_below(*local, relative);
    }
  }
  return platform::create_folders_below(top, folder.filename());
}

std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config,
                                                           const std::filesystem::path& loader) {
  return std::make_unique<WebView2Environment>(std::move(config), loader);
}

std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config) {
  return make_webview2_environment(std::move(config), loader_beside_executable());
}

}  // namespace qm::shell::win32
