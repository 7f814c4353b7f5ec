// Starting the WebView2 runtime with the real loader under the real system
// calls: without the loader beside the program, and with the loader but no
// runtime installed (as on this machine's Wine).

#include "shell/win32/webview2_environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "common/path_text.h"
#include "platform/known_folders.h"
#include "shell/asset_scope.h"
#include "shell/page_store.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/webview2_options.h"
#include "platform/win32/wide.h"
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
TEST(WebView2Environment, WithTheLoaderButNoRuntimeSaysTheRuntimeIsMissing) {
  Config config;
  // The SDK's loader, reached through Wine's drive of the whole file system.
  auto loader = path_from_utf8(std::string("Z:") + QM_WEBVIEW2_LOADER_DLL).make_preferred();
  ASSERT_TRUE(std::filesystem::is_regular_file(loader)) << path_display(loader);
  auto environment = make_webview2_environment(config.get(), loader);
  const auto reported = start_and_wait(*environment);
  ASSERT_TRUE(reported);
  ASSERT_FALSE(*reported);
  EXPECT_EQ(reported->message(), kRuntimeMissing);
}

TEST(WebView2Environment, MakesItsDataFolderWithoutFollowingLinks) {
  test::TempDir tmp;
  const auto folder = tmp.path() / "a" / "WebView2";
  ASSERT_TRUE(std::filesystem::create_directories(folder.parent_path()));
  ASSERT_TRUE(make_data_folder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(make_data_folder("relative\\WebView2"));
  // The default: in the program's data folder.
  const auto data = platform::data_folder();
  ASSERT_TRUE(data);
  EXPECT_EQ(user_data_folder(""), *data / L"WebView2");
  EXPECT_EQ(user_data_folder(path_raw_text(folder)), folder);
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
    std::string entry = narrow(name.view()) + (secure ? " secure" : "") + (authority ? " authority" : "");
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
