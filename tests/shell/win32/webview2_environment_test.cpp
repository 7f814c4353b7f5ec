// Starting the WebView2 runtime with the real loader under the real system
// calls: without the loader beside the program, and with the loader but no
// runtime installed (as on this machine's Wine).

#include "shell/win32/webview2_environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "common/path_text.h"
#include "platform/known_folders.h"
#include "shell/asset_scope.h"
#include "shell/page_store.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/webview2_options.h"
#include "shell/win32/webview2_view_core.h"
#include "shell/page_url.h"
#include "webview2_fakes.h"
#include "platform/win32/wide.h"
#include "test_support/files.h"
#include "test_support/links.h"
#include "test_support/temp_dir.h"

namespace qm::shell::win32 {
namespace {

// Waits, dispatching the thread's messages, until the start reports.
std::optional<Status> start_and_wait(ViewEnvironment& environment) {
  std::optional<Status> reported;
  int reports = 0;
  environment.start([&](Status status) {
    ++reports;
    reported = std::move(status);
  });
  while (!reported) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(reports, 1);
  return reported;
}

struct Config {
  test::TempDir tmp;
  PageStore pages{embedded_pages()};
  AssetScope assets;
  ViewEnvironmentConfig get() {
    ViewEnvironmentConfig c;
    c.pages = &pages;
    c.assets = &assets;
    c.user_data_folder = path_raw_text(tmp.path() / "Quillmark" / "WebView2");
    return c;
  }
};

TEST(WebView2Environment, WithoutTheLoaderBesideTheProgramSaysSo) {
  const auto beside = loader_beside_executable();
  ASSERT_FALSE(std::filesystem::exists(beside)) << path_display(beside);
  Config config;
  auto environment = make_webview2_environment(config.get());
  const auto reported = start_and_wait(*environment);
  ASSERT_TRUE(reported);
  ASSERT_FALSE(*reported);
  EXPECT_EQ(reported->message(), kLoaderMissing);
  EXPECT_EQ(load_loader(config.tmp.path() / "WebView2Loader.dll").message(), kLoaderMissing);
  // A bare name would be looked for on the search path: refused.
  EXPECT_EQ(load_loader(L"WebView2Loader.dll").message(), kLoaderMissing);
}

// Under Wine, with no runtime installed, the loader answers
// GetAvailableCoreWebView2BrowserVersionString with 0x80070002 (file not
// found) and no version, and CreateCoreWebView2EnvironmentWithOptions with
// the same 0x80070002 at once.
// The SDK's loader, reached through Wine's drive of the whole file system.
std::filesystem::path sdk_loader() {
  return path_from_utf8(std::string("Z:") + QM_WEBVIEW2_LOADER_DLL).make_preferred();
}

TEST(WebView2Environment, WithTheLoaderButNoRuntimeSaysTheRuntimeIsMissing) {
  Config config;
  const auto loader = sdk_loader();
  ASSERT_TRUE(std::filesystem::is_regular_file(loader)) << path_display(loader);
  auto environment = make_webview2_environment(config.get(), loader);
  // The sentence is the shell's to say (once, where it shows it): the
  // environment only reports it.
  testing::internal::CaptureStderr();
  const auto reported = start_and_wait(*environment);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(reported);
  ASSERT_FALSE(*reported);
  EXPECT_EQ(reported->message(), kRuntimeMissing);
}

// The installed version against the one the program needs, by the loader's
// own comparison; too old a runtime gets a sentence naming both.
const wchar_t* g_installed = L"";
HRESULT STDAPICALLTYPE fake_version(PCWSTR, LPWSTR* out) {
  if (!*g_installed) {
    *out = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return co_string(g_installed, out);
}

TEST(WebView2Environment, AskTheInstalledRuntimeForTheVersionTheProgramNeeds) {
  const Result<Loader> real = load_loader(sdk_loader());
  ASSERT_TRUE(real) << real.error().message;
  Loader loader = *real;
  loader.browser_version = &fake_version;
  struct Case {
    const wchar_t* installed;
    bool enough;
  };
  for (const Case c : {Case{L"109.0.1518.78", false}, Case{L"110.0.1587.39", false},
                       Case{L"86.0.622.38", false}, Case{L"110.0.1587.40", true},
                       Case{L"110.0.1587.41", true}, Case{L"143.0.3650.80", true},
                       Case{L"1000.0.0.0", true}}) {
    g_installed = c.installed;
    const Result<std::wstring> found = installed_runtime(loader);
    EXPECT_EQ(static_cast<bool>(found), c.enough) << platform::win32::narrow(c.installed);
    if (!c.enough && !found) {
      EXPECT_EQ(found.error().message, runtime_too_old(c.installed));
    }
  }
  EXPECT_EQ(runtime_too_old(L"109.0.1518.78"),
            "The Microsoft Edge WebView2 Runtime here is version 109.0.1518.78, and Quillmark "
            "needs version 110.0.1587.40 or newer to show its windows. Update the WebView2 "
            "Runtime and start Quillmark again.");
  g_installed = L"";
  EXPECT_EQ(installed_runtime(loader).error().message, kRuntimeMissing);
}

TEST(WebView2Environment, MakesItsDataFolder) {
  test::TempDir tmp;
  const auto folder = tmp.path() / "a" / "WebView2";
  ASSERT_TRUE(std::filesystem::create_directories(folder.parent_path()));
  ASSERT_TRUE(make_data_folder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(make_data_folder(folder));  // there already
  EXPECT_FALSE(make_data_folder("relative\\WebView2"));
  test::write_file(tmp.path() / "file", "x");
  EXPECT_FALSE(make_data_folder(tmp.path() / "file"));
  // The default: in the program's data folder.
  const auto data = platform::data_folder();
  ASSERT_TRUE(data);
  EXPECT_EQ(user_data_folder(""), *data / L"WebView2");
  EXPECT_EQ(user_data_folder(path_raw_text(folder)), folder);
}

// A data folder moved elsewhere behind a link (the runtime's own folder,
// which the program never writes) still gets its web views' folder.
TEST(WebView2Environment, MakesItsDataFolderBehindALink) {
  test::TempDir tmp;
  const auto elsewhere = tmp.path() / "elsewhere";
  ASSERT_TRUE(std::filesystem::create_directories(elsewhere));
  const auto linked = tmp.path() / "Quillmark";
  QM_NEED_LINK(test::make_link(linked, elsewhere));
  ASSERT_TRUE(make_data_folder(linked / "WebView2"));
  EXPECT_TRUE(std::filesystem::is_directory(elsewhere / "WebView2"));
}

// A runtime of test doubles behind the loader's entry points: each
// environment it makes is kept, and answered at once.
std::vector<ComPtr<fakes::FakeEnvironment>> g_environments;
bool g_refuse_environment = false;
HRESULT STDAPICALLTYPE fake_create(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (g_refuse_environment) return done->Invoke(E_FAIL, nullptr);
  g_environments.push_back(fakes::make_fake<fakes::FakeEnvironment>());
  return done->Invoke(S_OK, g_environments.back().get());
}

void run_posted() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The browser process ends: once the environment says it has gone, a new
// environment is made, out of the runtime's event, and every view is made in
// it again; a browser process that keeps ending is given up, a few times
// within a while, and every view says so.
TEST(WebView2Environment, MakesANewBrowserProcessAndTheViewsAgainAFewTimes) {
  const Result<Loader> real = load_loader(sdk_loader());
  ASSERT_TRUE(real) << real.error().message;
  Loader loader = *real;
  loader.create_environment = &fake_create;
  g_installed = L"143.0.3650.80";
  loader.browser_version = &fake_version;
  g_environments.clear();
  g_refuse_environment = false;

  Config config;
  std::chrono::steady_clock::time_point now{};
  ViewEnvironmentConfig c = config.get();
  c.clock = [&now] { return now; };
  auto environment = make_webview2_environment(c, loader);
  const auto started = start_and_wait(*environment);
  ASSERT_TRUE(started && *started) << started->message();
  ASSERT_EQ(g_environments.size(), 1u);

  std::vector<std::string> failures;
  std::vector<std::unique_ptr<WebView>> views;
  for (const char* label : {"overlay-local", "settings"}) {
    ViewSpec spec;
    spec.label = label;
    spec.url = page_url("index.html");
    ViewCallbacks callbacks;
    callbacks.failed = [&failures, label](const std::string& s) {
      failures.push_back(std::string(label) + ": " + s);
    };
    views.push_back(environment->create_view(0, spec, callbacks));
  }
  // Each view's controller, answered as the runtime would.
  auto answer_all = [](fakes::FakeEnvironment& env) {
    std::vector<ComPtr<fakes::FakeController>> made;
    for (auto& asked : env.asked) {
      made.push_back(fakes::make_fake<fakes::FakeController>());
      EXPECT_EQ(asked.done->Invoke(S_OK, made.back().get()), S_OK);
    }
    return made;
  };
  auto controllers = answer_all(*g_environments[0].get());
  ASSERT_EQ(controllers.size(), 2u);

  auto browser_ends = [&](fakes::FakeEnvironment& env,
                          std::vector<ComPtr<fakes::FakeController>>& shown) {
    for (auto& controller : shown) {
      auto args = fakes::make_fake<fakes::FakeProcessFailed>(
          COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      controller->webview->on_process_failed->Invoke(controller->webview.get(), args.get());
    }
    ASSERT_TRUE(env.on_browser_exited);
    auto exited = fakes::make_fake<fakes::FakeBrowserExited>(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    env.on_browser_exited->Invoke(&env, exited.get());
  };
  for (size_t round = 1; round <= 3; ++round) {
    browser_ends(*g_environments[round - 1].get(), controllers);
    EXPECT_EQ(g_environments.size(), round);  // not inside the runtime's event
    run_posted();
    ASSERT_EQ(g_environments.size(), round + 1);
    controllers = answer_all(*g_environments[round].get());
    ASSERT_EQ(controllers.size(), 2u);
    for (auto& controller : controllers) {
      EXPECT_EQ(controller->webview->navigated,
                (std::vector<std::string>{"quillmark://localhost/index.html"}));
    }
    EXPECT_TRUE(failures.empty());
  }
  // A normal end (every view closed) makes nothing.
  auto normal = fakes::make_fake<fakes::FakeBrowserExited>(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
  g_environments[3]->on_browser_exited->Invoke(g_environments[3].get(), normal.get());
  run_posted();
  EXPECT_EQ(g_environments.size(), 4u);
  // A fourth end within the while: given up, every view says so.
  now += std::chrono::minutes(1);
  browser_ends(*g_environments[3].get(), controllers);
  run_posted();
  EXPECT_EQ(g_environments.size(), 4u);
  EXPECT_EQ(failures, (std::vector<std::string>{
                          std::string("overlay-local: ") + kBrowserProcessGaveUp,
                          std::string("settings: ") + kBrowserProcessGaveUp}));
  views.clear();
  environment.reset();
  g_environments.clear();
}

// A new browser process that does not start: every view says so.
TEST(WebView2Environment, ANewBrowserProcessThatDoesNotStartIsSaidInEveryWindow) {
  const Result<Loader> real = load_loader(sdk_loader());
  ASSERT_TRUE(real) << real.error().message;
  Loader loader = *real;
  loader.create_environment = &fake_create;
  g_installed = L"143.0.3650.80";
  loader.browser_version = &fake_version;
  g_environments.clear();
  g_refuse_environment = false;
  Config config;
  auto environment = make_webview2_environment(config.get(), loader);
  ASSERT_TRUE(*start_and_wait(*environment));
  std::vector<std::string> failures;
  ViewSpec spec;
  spec.label = "install";
  spec.url = page_url("install.html");
  ViewCallbacks callbacks;
  callbacks.failed = [&failures](const std::string& s) { failures.push_back(s); };
  auto view = environment->create_view(0, spec, callbacks);
  auto controller = fakes::make_fake<fakes::FakeController>();
  ASSERT_EQ(g_environments[0]->asked.size(), 1u);
  g_environments[0]->asked[0].done->Invoke(S_OK, controller.get());
  g_refuse_environment = true;
  auto exited = fakes::make_fake<fakes::FakeBrowserExited>(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
  g_environments[0]->on_browser_exited->Invoke(g_environments[0].get(), exited.get());
  testing::internal::CaptureStderr();
  run_posted();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures, (std::vector<std::string>{kBrowserProcessGaveUp}));
  g_refuse_environment = false;
  view.reset();
  environment.reset();
  g_environments.clear();
}

TEST(WebView2Environment, FailureSentencesCarryTheSystemText) {
  EXPECT_TRUE(means_no_runtime(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  EXPECT_FALSE(means_no_runtime(E_ACCESSDENIED));
  const std::string sentence = failure_sentence("It could not start", E_ACCESSDENIED);
  EXPECT_EQ(sentence.rfind("It could not start: ", 0), 0u) << sentence;
  EXPECT_NE(sentence.find("(0x80070005)."), std::string::npos) << sentence;
}

// What the runtime reads from the options: both schemes secure, with an
// authority, reachable from the program's own origin.
TEST(WebView2Environment, OptionsRegisterThePageAndAssetSchemes) {
  using platform::win32::narrow;
  const auto options = make_environment_options();
  CoString target;
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(target.put()), S_OK);
  EXPECT_EQ(narrow(target.view()), narrow(kTargetRuntimeVersion));
  const auto schemes = options.query<ICoreWebView2EnvironmentOptions4>();
  ASSERT_TRUE(schemes);
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(schemes->GetCustomSchemeRegistrations(&count, &list), S_OK);
  ASSERT_EQ(count, 2u);
  std::vector<std::string> seen;
  for (UINT32 i = 0; i < count; ++i) {
    auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]);
    CoString name;
    BOOL secure = FALSE;
    BOOL authority = FALSE;
    ASSERT_EQ(scheme->get_SchemeName(name.put()), S_OK);
    ASSERT_EQ(scheme->get_TreatAsSecure(&secure), S_OK);
    ASSERT_EQ(scheme->get_HasAuthorityComponent(&authority), S_OK);
    UINT32 origins = 0;
    LPWSTR* origin_list = nullptr;
    ASSERT_EQ(scheme->GetAllowedOrigins(&origins, &origin_list), S_OK);
    std::string entry =
        narrow(name.view()) + (secure ? " secure" : "") + (authority ? " authority" : "");
    for (UINT32 j = 0; j < origins; ++j) {
      entry += " " + narrow(origin_list[j]);
      CoTaskMemFree(origin_list[j]);
    }
    CoTaskMemFree(origin_list);
    seen.push_back(entry);
  }
  CoTaskMemFree(list);
  EXPECT_EQ(seen, (std::vector<std::string>{"quillmark secure authority quillmark://localhost",
                                            "qm-asset secure authority quillmark://localhost"}));
}

}  // namespace
}  // namespace qm::shell::win32
