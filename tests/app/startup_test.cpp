#include "app/startup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "shell/headless_shell.h"

namespace qm {
namespace {

TEST(Startup, AdvancedFlagScan) {
  struct Row {
    Args args;
    bool advanced;
  };
  const Row rows[] = {
      {{"prog", "--advanced"}, true},
      {{"prog", "a", "--advanced"}, true},
      {{"prog", "--advanced", "--advanced"}, true},
      {{"prog", "--Advanced"}, false},
      {{"prog", "--advanced=1"}, false},
      {{"--advanced"}, false},
      {{}, false},
  };
  for (const Row& r : rows) EXPECT_EQ(scan_advanced(r.args), r.advanced);
}

// Start-up services that record each call in order and run spawned work at once.
struct Recorder {
  std::mutex lock;
  std::vector<std::string> calls;
  void note(std::string call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(std::move(call));
  }
};

StartupServices recording_services(Recorder& rec, OptionalPath root, bool override_root,
                                   std::vector<std::string> env) {
  StartupServices s;
  s.run_update_cli = [&rec](const Args& a) -> std::optional<int> {
    rec.note("update_cli");
    for (const auto& x : a) {
      if (x == "--check-update") return 7;
    }
    return std::nullopt;
  };
  s.run_setup_cli = [&rec](const Args& a) -> std::optional<int> {
    rec.note("setup_cli");
    for (const auto& x : a) {
      if (x == "--setup-game") return 9;
    }
    return std::nullopt;
  };
  s.resolve_sessions_root = [root] { return root; };
  s.sessions_root_override = [root, override_root] { return override_root ? root : std::nullopt; };
  s.data_folder = [] { return OptionalPath("/data/Quillmark"); };
  s.load_overlay_prefs = [&rec](const OptionalPath& p) { rec.note("overlay_prefs " + p->string()); };
  s.init_tracking_prefs_path = [&rec](const OptionalPath&) { rec.note("tracking_prefs"); };
  s.init_api_prefs_path = [&rec](const OptionalPath&) { rec.note("api_prefs"); };
  s.token_check_worker = [&rec] { rec.note("token_check"); };
  s.upload_worker = [&rec](AppHandle app) {
    rec.note(std::string("upload ") + (app.has_state() ? "state" : "no-state"));
  };
  s.allow_card_art_dir = [&rec](AppHandle, const std::filesystem::path& p) {
    rec.note("allow_art " + p.string());
  };
  s.ensure_sessions_watch = [&rec](AppHandle, AppState&, const OptionalPath& p) {
    rec.note("watch " + (p ? p->string() : std::string("none")));
  };
  s.create_tray = [&rec](AppHandle) -> Status {
    rec.note("tray");
    return ok();
  };
  s.auto_setup_enabled = [] { return true; };
  s.auto_setup_worker = [&rec](AppHandle) { rec.note("auto_setup"); };
  s.start_update_worker = [&rec](AppHandle) { rec.note("update_worker"); };
  s.open_settings_window = [&rec](AppHandle) { rec.note("open_settings"); };
  s.open_install_window = [&rec](AppHandle) { rec.note("open_install"); };
  s.start_overlay_threads = [&rec](AppHandle app) {
    rec.note("overlays");
    app.exit(0);  // the test ends the loop here
  };
  s.env_present = [env](const char* name) {
    for (const auto& e : env) {
      if (e == name) return true;
    }
    return false;
  };
  s.build_config = [&rec]() -> Status {
    rec.note("config");
    return ok();
  };
  s.spawn = [](const std::string&, std::function<void()> work) { work(); };
  return s;
}

TEST(Startup, SetUpHookRunsInOrder) {
  Recorder rec;
  auto services = recording_services(rec, OptionalPath("/s/sessions"), false,
                                     {"QUILLMARK_OPEN_INSTALL", "QUILLMARK_OPEN_SETTINGS"});
  shell::HeadlessShell shell;
  EXPECT_EQ(run({"prog"}, shell, services), 0);
  const std::vector<std::string> expected = {
      "update_cli",     "setup_cli",     "config",        "overlay_prefs /data/Quillmark",
      "tracking_prefs", "api_prefs",     "token_check",   "upload state",
      "allow_art /s/sessions",           "watch /s/sessions",
      "tray",           "auto_setup",    "update_worker", "open_settings",
      "open_install",   "overlays",
  };
  EXPECT_EQ(rec.calls, expected);
}

TEST(Startup, NoSessionsFolderSkipsArtAndWatchesNothing) {
  Recorder rec;
  auto services = recording_services(rec, std::nullopt, false, {});
  services.auto_setup_enabled = [] { return false; };
  shell::HeadlessShell shell;
  EXPECT_EQ(run({"prog"}, shell, services), 0);
  for (const auto& call : rec.calls) {
    EXPECT_NE(call.rfind("allow_art", 0), 0u);
    EXPECT_NE(call, "auto_setup");
    EXPECT_NE(call, "open_settings");
  }
  EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), "watch none"), rec.calls.end());
}

TEST(Startup, RootSourceFollowsTheOverride) {
  for (bool override_root : {true, false}) {
    Recorder rec;
    auto services = recording_services(rec, OptionalPath("/s"), override_root, {});
    RootSource seen = RootSource::none;
    services.start_overlay_threads = [&](AppHandle app) {
      seen = app.state().root_source.get();
      app.exit(0);
    };
    shell::HeadlessShell shell;
    EXPECT_EQ(run({"prog"}, shell, services), 0);
    EXPECT_EQ(seen, override_root ? RootSource::override_ : RootSource::detected);
  }
}

TEST(Startup, TrayFailureAbortsBeforeLaterSteps) {
  Recorder rec;
  auto services = recording_services(rec, OptionalPath("/s"), false, {"QUILLMARK_OPEN_SETTINGS"});
  services.create_tray = [&rec](AppHandle) -> Status {
    rec.note("tray");
    return make_error("no tray host");
  };
  shell::HeadlessShell shell;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"prog"}, shell, services), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error while running Quillmark: no tray host\n");
  EXPECT_EQ(rec.calls.back(), "tray");
}

TEST(Startup, CommandLineModesComeFirstUpdateBeforeSetup) {
  Recorder rec;
  auto services = recording_services(rec, std::nullopt, false, {});
  shell::HeadlessShell shell;
  EXPECT_EQ(run({"prog", "--setup-game", "--check-update"}, shell, services), 7);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"update_cli"});

  Recorder rec2;
  auto services2 = recording_services(rec2, std::nullopt, false, {});
  EXPECT_EQ(run({"prog", "--setup-game"}, shell, services2), 9);
  EXPECT_EQ(rec2.calls, (std::vector<std::string>{"update_cli", "setup_cli"}));
}

TEST(Startup, ConfigurationFailureExits101) {
  Recorder rec;
  auto services = recording_services(rec, std::nullopt, false, {});
  services.build_config = []() -> Status { return make_error("bad version"); };
  shell::HeadlessShell shell;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"prog"}, shell, services), 101);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("creating the generated application context failed"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(Startup, PostRunsInlineOnMainThreadAndQueuesOtherwise) {
  shell::HeadlessShell shell;
  std::vector<int> order;
  Result<int> ended = shell.run([&]() -> Status {
    bool ran = false;
    EXPECT_TRUE(shell.post([&] { ran = true; }));
    EXPECT_TRUE(ran);  // inline on the main thread
    std::thread([&] {
      for (int i = 0; i < 5; ++i) (void)shell.post([&, i] { order.push_back(i); });
      (void)shell.post([&] { shell.exit(3); });
    }).join();
    return ok();
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 3);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(shell.post([] {}));  // the loop has ended: dropped
}

}  // namespace
}  // namespace qm
