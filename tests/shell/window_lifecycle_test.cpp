#include "app/window_lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app_core/app_state.h"
#include "app/basic_commands.h"
#include "app/startup_services.h"
#include "shell/headless_shell.h"

namespace qm {
namespace {

// A shell that records the window requests made of it.
class RecordingShell : public shell::HeadlessShell {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> existing;
  bool fail_show = false;
  bool fail_create = false;
  std::optional<shell::WindowOptions> created;

  Status create_window(const std::string& label, const shell::WindowOptions& options) override {
    std::lock_guard<std::mutex> guard(m);
    calls.push_back("create " + label);
    if (fail_create) return make_error("The display went away.");
    created = options;
    existing.push_back(label);
    return ok();
  }
  bool has_window(const std::string& label) const override {
    std::lock_guard<std::mutex> guard(m);
    return std::find(existing.begin(), existing.end(), label) != existing.end();
  }
  Status show(const std::string& label) override {
    (void)record("show " + label);
    if (fail_show) return make_error("The event loop has ended.");
    return ok();
  }
  Status hide(const std::string& label) override { return record("hide " + label); }
  Status unminimize(const std::string& label) override { return record("unminimize " + label); }
  Status focus(const std::string& label) override { return record("focus " + label); }

  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(m);
    return calls;
  }

 private:
  Status record(const std::string& call) {
    std::lock_guard<std::mutex> guard(m);
    calls.push_back(call);
    return ok();
  }
  mutable std::mutex m;
};

AppHandle handle_for(RecordingShell& shell, StartupServices& services) {
  return AppHandle(std::make_shared<AppRuntime>(AppRuntime{&shell, &services, nullptr}));
}

TEST(WindowLifecycle, OwnPageUrls) {
  for (const char* url : {"quillmark://localhost/", "quillmark://localhost/index.html",
                          "quillmark://localhost/minimal.html", "quillmark://localhost/install.html",
                          "quillmark://localhost/settings.html?x=1#y",
                          "quillmark://localhost/settings.html#top"}) {
    EXPECT_TRUE(is_own_page_url(url)) << url;
  }
  for (const char* url : {"quillmark://localhost/Settings.html", "quillmark://localhost/settings.html/",
                          "quillmark://localhost/settings", "quillmark://localhost/assets/main.js",
                          "quillmark://localhost/%69ndex.html", "quillmark://evil/index.html",
                          "quillmark://localhost:1/index.html", "https://localhost/index.html",
                          "https://example.invalid/", "file:///index.html", "javascript:alert(1)",
                          "data:text/html,x", "about:blank", ""}) {
    EXPECT_FALSE(is_own_page_url(url)) << url;
  }
}

TEST(WindowLifecycle, CloseRequestsOfTheSixWindowsHide) {
  RecordingShell shell;
  for (std::string_view label : kWindowLabels) {
    shell::WindowEvent close{shell::WindowEventKind::close_requested};
    handle_window_event(shell, std::string(label), close);
    EXPECT_TRUE(close.close_prevented) << label;
  }
  for (const char* label : {"Main", "settings ", "other"}) {
    shell::WindowEvent close{shell::WindowEventKind::close_requested};
    handle_window_event(shell, label, close);
    EXPECT_FALSE(close.close_prevented) << label;
  }
  shell::WindowEvent focus{shell::WindowEventKind::focused};
  handle_window_event(shell, "main", focus);
  EXPECT_EQ(shell.snapshot(),
            (std::vector<std::string>{"hide main", "hide settings", "hide install",
                                      "hide overlay-local", "hide overlay-opponent",
                                      "hide overlay-minimal"}));
}

TEST(WindowLifecycle, ExistingWindowIsBroughtForwardEvenWhenARequestFails) {
  RecordingShell shell;
  StartupServices services;
  shell.existing = {"settings"};
  shell.fail_show = true;
  create_settings_window(handle_for(shell, services));
  EXPECT_EQ(shell.snapshot(), (std::vector<std::string>{"show settings", "unminimize settings",
                                                        "focus settings"}));
}

TEST(WindowLifecycle, SettingsAndInstallWindowsAreBuiltWithTheirSettings) {
  RecordingShell shell;
  StartupServices services;
  const AppHandle app = handle_for(shell, services);
  create_settings_window(app);
  ASSERT_TRUE(shell.created);
  EXPECT_EQ(shell.created->page, "settings.html");
  EXPECT_EQ(shell.created->title, "Quillmark v0.2.78 \xE2\x80\x94 Settings");
  EXPECT_EQ(shell.created->inner_size.width, 600);
  EXPECT_EQ(shell.created->inner_size.height, 760);
  EXPECT_EQ(shell.created->min_inner_size->width, 420);
  EXPECT_TRUE(shell.created->resizable);
  EXPECT_TRUE(shell.created->centered);
  // The pages' own dark ground from the first frame on, not white.
  auto ground = [&] {
    const auto c = shell.created->background;
    return c ? std::vector<int>{c->red, c->green, c->blue, c->alpha} : std::vector<int>{};
  };
  EXPECT_EQ(ground(), (std::vector<int>{0x0a, 0x0f, 0x17, 255}));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(shell.created->navigation("quillmark://localhost/settings.html?tab=1"));
  EXPECT_FALSE(shell.created->navigation("https://example.invalid/x?y#z"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] refused navigation to https://example.invalid/x?y#z\n");

  create_install_window(app);
  EXPECT_EQ(shell.created->page, "install.html");
  EXPECT_EQ(shell.created->title, "Quillmark Plugin Installation");
  EXPECT_FALSE(shell.created->resizable);
  EXPECT_FALSE(shell.created->decorations);
  EXPECT_EQ(shell.created->min_inner_size->height, 230);
  EXPECT_EQ(ground(), (std::vector<int>{0x0a, 0x0f, 0x17, 255}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.created->navigation("quillmark://other/install.html"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[install] refused navigation to quillmark://other/install.html\n");

  EXPECT_EQ(main_window_options("0.2.78").title, "Quillmark v0.2.78");
  EXPECT_FALSE(main_window_options("0.2.78").navigation);
}

TEST(WindowLifecycle, BuildFailuresAreLoggedOnce) {
  RecordingShell shell;
  StartupServices services;
  shell.fail_create = true;
  const AppHandle app = handle_for(shell, services);
  testing::internal::CaptureStderr();
  create_main_window(app);
  create_settings_window(app);
  create_install_window(app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[main] could not create the viewer window: The display went away.\n"
            "[settings] could not create the settings window: The display went away.\n"
            "[install] could not create the installer window: The display went away.\n");
}

TEST(WindowLifecycle, ViewerOpensOnlyInAdvancedMode) {
  RecordingShell shell;
  StartupServices services;
  const AppHandle app = handle_for(shell, services);
  set_advanced_mode(false);
  open_main_window(app);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(shell.snapshot().empty());
  set_advanced_mode(true);
  open_main_window(app);
  for (int i = 0; i < 200 && !shell.has_window("main"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(shell.has_window("main"));
  set_advanced_mode(false);
}

TEST(BasicCommands, AnswerVersionAdvancedAndOpenSettings) {
  RecordingShell shell;
  StartupServices services;
  int opened = 0;
  services.open_settings_window = [&](AppHandle) { ++opened; };
  shell::CommandTable table;
  register_basic_commands(table, handle_for(shell, services));
  auto call = [&](const char* name) {
    std::string out;
    shell::Responder r([&](shell::Reply reply) { out = reply ? to_compact(*reply) : reply.message(); });
    EXPECT_TRUE(table.dispatch(name, Json::object(), {"settings"}, r));
    return out;
  };
  EXPECT_EQ(call("get_version"), "\"0.2.78\"");
  set_advanced_mode(true);
  EXPECT_EQ(call("advanced"), "true");
  set_advanced_mode(false);
  EXPECT_EQ(call("advanced"), "false");
  EXPECT_EQ(call("open_settings"), "null");
  EXPECT_EQ(opened, 1);
}

TEST(AppConfig, IdentityVersionPermissionsAndAssetFolder) {
#ifdef _WIN32
  const std::filesystem::path local_data = "C:\\Users\\u\\AppData\\Local";
#else
  const std::filesystem::path local_data = "/home/u/.local/share";
#endif
  Result<AppConfig> config = build_app_config(local_data);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "Quillmark");
  EXPECT_EQ(config->identifier, "com.corvanedecktracker.companion");
  EXPECT_EQ(config->version, "0.2.78");
  EXPECT_EQ(config->package.version, (SemanticVersion{0, 2, 78}));
  EXPECT_EQ(config->package.package_name, "corvane-deck-tracker");
  EXPECT_EQ(config->asset_folder, local_data / "Quillmark" / "cardart");
  EXPECT_FALSE(build_app_config(std::nullopt)->asset_folder);
  EXPECT_FALSE(build_app_config(std::filesystem::path("relative"))->asset_folder);

  const shell::PermissionSet& p = config->permissions;
  for (std::string_view label : kWindowLabels) {
    EXPECT_TRUE(p.allows_function("window.start_dragging", label));
    EXPECT_TRUE(p.allows_function("window.hide", label));
    EXPECT_TRUE(p.allows_function("dialog.open", label));
  }
  EXPECT_FALSE(p.allows_function("window.hide", "elsewhere"));
  for (const char* refused : {"window.show", "window.close", "window.set_position",
                              "window.set_always_on_top", "window.set_focus"}) {
    EXPECT_FALSE(p.allows_function(refused, "main")) << refused;
  }
  EXPECT_TRUE(p.allows_url("https://x/"));
  EXPECT_FALSE(p.allows_url("file:///etc/passwd"));

  for (const char* bad : {"", "0.2", "0.2.78.1", "00.2.78", "0.2.x", "0..2", "v0.2.78", "0.2.78 "}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace qm
