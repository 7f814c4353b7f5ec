// The WebView2 runtime of the process: the loader beside the executable, the
// web views' own data folder, one environment with the program's schemes,
// and a controller for every view. When the runtime's browser process ends,
// a new environment is made and every view again, a few times at most.

#include <windows.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/path_text.h"
#include "platform/known_folders.h"
#include "shell/win32/web_view.h"
#include "shell/win32/webview2_environment.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/webview2_main_thread.h"
#include "shell/win32/webview2_options.h"
#include "shell/win32/webview2_view.h"
#include "shell/win32/webview2_view_core.h"

namespace qm::shell::win32 {

namespace {

using Core = WebView2View::Core;

Error environment_failure(HRESULT result) {
  if (means_no_runtime(result)) return make_error(kRuntimeMissing);
  return make_error(failure_sentence(
      "The WebView2 environment could not be started, so Quillmark cannot show its windows",
      result));
}

// What the runtime's completions and events reach: held weakly by them, so
// that one that comes after the environment went does nothing.
struct State : std::enable_shared_from_this<State> {
  std::function<void(Status)> done;
  bool reported = false;
  Loader loader;
  std::filesystem::path folder;
  std::shared_ptr<ViewShared> shared;
  ComPtr<ICoreWebView2Environment> environment;
  // Every view made, for a new browser process.
  std::vector<std::weak_ptr<Core>> views;
  bool restarting = false;
  RecoveryBudget restarts{kRecoveryLimit, kRecoveryWindow};

  // The start's one report. The shell says a failure where it shows it.
  void report(Status status) {
    if (reported) return;
    reported = true;
    if (done) done(std::move(status));
  }

  HRESULT create_environment(std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)> then) {
    std::weak_ptr<State> weak = weak_from_this();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak, then](HRESULT result, ICoreWebView2Environment* made) -> HRESULT {
          const auto held = weak.lock();
          if (!held) return S_OK;
          then(FAILED(result) || !made ? (FAILED(result) ? result : E_FAIL) : S_OK,
               ComPtr<ICoreWebView2Environment>(made));
          return S_OK;
        });
    const ComPtr<ICoreWebView2EnvironmentOptions> options = make_environment_options();
    return loader.create_environment(nullptr, folder.c_str(), options.get(), handler.get());
  }

  // Listens for the end of the environment's browser process: once it has
  // ended by failure (its data folder released), a new one is made.
  bool watch(const ComPtr<ICoreWebView2Environment>& env) {
    auto env5 = env.query<ICoreWebView2Environment5>();
    if (!env5) return false;
    std::weak_ptr<State> weak = weak_from_this();
    EventRegistrationToken token{};
    ICoreWebView2Environment* watched = env.get();
    return SUCCEEDED(env5->add_BrowserProcessExited(
        make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
            [weak, watched](ICoreWebView2Environment*,
                            ICoreWebView2BrowserProcessExitedEventArgs* args) -> HRESULT {
              const auto state = weak.lock();
              if (!state || state->environment.get() != watched) return S_OK;
              COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind =
                  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
              if (args) (void)args->get_BrowserProcessExitKind(&kind);
              // A normal end: every view was closed (the program ends).
              if (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED) state->restart_later();
              return S_OK;
            })
            .get(),
        &token));
  }

  // A view's browser process ended. Without the environment's own event the
  // new one is made at once; with it, once that event says the old one has
  // gone.
  void view_lost_browser() {
    if (restarting || !environment) return;
    if (!environment.query<ICoreWebView2Environment5>()) restart_later();
  }

  // Out of the runtime's event: carried through the main thread's queue.
  void restart_later() {
    if (restarting) return;
    restarting = true;
    environment.reset();
    std::weak_ptr<State> weak = weak_from_this();
    auto restart = [weak] {
      if (const auto state = weak.lock()) state->restart();
    };
    if (!shared->poster || !shared->poster->post(restart)) restart();
  }

  void restart() {
    if (!restarts.spend(shared->clock ? shared->clock() : RecoveryBudget::Clock::now())) {
      return give_up();
    }
    log_line("webview", "starting a new WebView2 browser process");
    const HRESULT hr = create_environment([this](HRESULT result,
                                                 ComPtr<ICoreWebView2Environment> made) {
      if (FAILED(result)) {
        log_line("webview", failure_sentence("The new WebView2 browser process did not start",
                                             result));
        return give_up();
      }
      environment = made;
      restarting = false;
      (void)watch(made);
      for (auto& weak : views) {
        if (const auto core = weak.lock()) core->remake(made);
      }
      prune();
    });
    if (FAILED(hr)) {
      log_line("webview", failure_sentence("The new WebView2 browser process did not start", hr));
      give_up();
    }
  }

  void give_up() {
    for (auto& weak : views) {
      if (const auto core = weak.lock()) core->remake(nullptr);
    }
    prune();
  }

  void prune() {
    std::erase_if(views, [](const std::weak_ptr<Core>& v) { return v.expired(); });
  }
};

class WebView2Environment final : public ViewEnvironment {
 public:
  WebView2Environment(ViewEnvironmentConfig config, std::function<Result<Loader>()> load)
      : m_config(std::move(config)), m_load(std::move(load)) {}

  void start(std::function<void(Status)> done) override {
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    m_state = state;
    Result<Loader> loader = m_load();
    if (!loader) return state->report(loader.error());
    state->loader = *loader;
    if (Result<std::wstring> runtime = installed_runtime(*loader); !runtime) {
      return state->report(runtime.error());
    }
    state->folder = user_data_folder(m_config.user_data_folder);
    if (Status made = make_data_folder(state->folder); !made) {
      return state->report(make_error("The web views' data folder " +
                                      path_display(state->folder) +
                                      " could not be made: " + made.message()));
    }
    auto shared = std::make_shared<ViewShared>();
    shared->pages = m_config.pages;
    shared->assets = m_config.assets;
    shared->page_facts = m_config.page_facts;
    shared->poster = std::make_shared<MainThreadPoster>();
    shared->clock = m_config.clock;
    std::weak_ptr<State> weak = state;
    shared->browser_lost = [weak] {
      if (const auto held = weak.lock()) held->view_lost_browser();
    };
    state->shared = shared;
    m_shared = shared;

    // The completion runs on this thread later, or at once inside the call.
    const HRESULT hr = state->create_environment(
        [weak](HRESULT result, ComPtr<ICoreWebView2Environment> environment) {
          const auto held = weak.lock();
          if (!held) return;
          if (FAILED(result)) return held->report(environment_failure(result));
          held->environment = environment;
          (void)held->watch(environment);
          held->report(ok());
        });
    if (FAILED(hr)) state->report(environment_failure(hr));
  }

  std::unique_ptr<WebView> create_view(uint64_t parent, const ViewSpec& spec,
                                       ViewCallbacks callbacks) override {
    auto view = std::make_unique<WebView2View>(m_shared, spec, std::move(callbacks));
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(parent));
    if (!m_state || (!m_state->environment && !m_state->restarting)) {
      view->fail("The WebView2 environment is not running, so this window cannot show its page.");
      return view;
    }
    m_state->prune();
    m_state->views.push_back(view->core());
    // While a new browser process starts, the view is made with the others.
    view->create(m_state->environment, window);
    return view;
  }

 private:
  ViewEnvironmentConfig m_config;
  std::function<Result<Loader>()> m_load;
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
  // The folder is the runtime's own: the program writes nothing there, and
  // the runtime follows whatever links lie on its way. So a data folder that
  // the user keeps elsewhere behind a link or junction (the whole
  // %LOCALAPPDATA%\Quillmark moved to another drive) serves as it is.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder)) return ok();
  return make_error(ec ? ec.message() : std::string("it is not a folder"));
}

std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config,
                                                           const std::filesystem::path& loader) {
  return std::make_unique<WebView2Environment>(std::move(config),
                                               [loader] { return load_loader(loader); });
}

std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config,
                                                           Loader loader) {
  return std::make_unique<WebView2Environment>(std::move(config),
                                               [loader]() -> Result<Loader> { return loader; });
}

std::unique_ptr<ViewEnvironment> make_webview2_environment(ViewEnvironmentConfig config) {
  return make_webview2_environment(std::move(config), loader_beside_executable());
}

}  // namespace qm::shell::win32
