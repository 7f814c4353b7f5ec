// The Windows shell's real windows under Wine, with a test double of the
// web-view runtime: the window options, the close rule, focus events, the
// monitors, the page's bridge and events, and the sentence shown when no web
// view can be made.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

#include "shell/bridge.h"
#include "shell/command_table.h"
#include "platform/win32/plain_window.h"
#include "platform/win32/wide.h"
#include "shell/win32/win32_shell_support.h"

namespace qm::shell::win32::test {
namespace {

WindowOptions sheet_like() {
  WindowOptions o;
  o.page = "index.html";
  o.title = "sheet";
  o.inner_size = {300, 200};
  o.min_inner_size = LogicalSize{100, 100};
  o.visible = false;
  o.transparent = true;
  o.background = Rgba{0, 0, 0, 0};
  o.decorations = false;
  o.skip_taskbar = true;
  o.focusable = false;
  return o;
}

WindowOptions settings_like() {
  WindowOptions o;
  o.page = "settings.html";
  o.title = "Quillmark v0.2.78 \u2014 Settings";
  o.inner_size = {600, 760};
  o.min_inner_size = LogicalSize{420, 480};
  o.centered = true;
  return o;
}

LONG ex_style(HWND w) { return GetWindowLongW(w, GWL_EXSTYLE); }

double scale_of_window(HWND w) { return GetDpiForWindow(w) / 96.0; }

TEST(Win32Windows, WindowsTakeTheirSizesStylesAndPlaces) {
  RunningShell run;
  Win32Shell& shell = run.shell;
  ASSERT_TRUE(shell.create_window("settings", settings_like()));
  ASSERT_TRUE(shell.create_window("overlay-local", sheet_like()));
  EXPECT_EQ(shell.create_window("settings", settings_like()).error().message,
            "A window labelled settings already exists.");

  const HWND settings = run.window("settings");
  const HWND sheet = run.window("overlay-local");
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(sheet, nullptr);
  const double scale = scale_of_window(settings);

  // Logical sizes times the monitor's scale, as the inner (client) area.
  RECT client{};
  GetClientRect(settings, &client);
  EXPECT_EQ(client.right, std::lround(600 * scale));
  EXPECT_EQ(client.bottom, std::lround(760 * scale));
  EXPECT_EQ(*shell.inner_size("settings"), (Size{static_cast<uint32_t>(client.right),
                                                 static_cast<uint32_t>(client.bottom)}));
  const Size outer = *shell.outer_size("settings");
  const Size frame = *shell.frame_size("settings");
  EXPECT_EQ(outer.width, client.right + frame.width);
  EXPECT_EQ(outer.height, client.bottom + frame.height);
  EXPECT_GT(frame.height, 0u);  // a title bar

  // Centred on its monitor's work area.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(settings, MONITOR_DEFAULTTOPRIMARY), &info);
  const Position at = *shell.outer_position("settings");
  EXPECT_NEAR(at.x + outer.width / 2.0, (info.rcWork.left + info.rcWork.right) / 2.0, 1.0);

  // Decorated and shown; the sheet neither, with no taskbar button, no
  // activation and no surface of its own (its view's composition is all it
  // shows), never a constant-alpha layered one.
  EXPECT_TRUE(GetWindowLongW(settings, GWL_STYLE) & WS_CAPTION);
  EXPECT_TRUE(*shell.is_visible("settings"));
  EXPECT_EQ(ex_style(settings) &
                (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_NOREDIRECTIONBITMAP),
            0);
  EXPECT_FALSE(GetWindowLongW(sheet, GWL_STYLE) & WS_CAPTION);
  EXPECT_FALSE(*shell.is_visible("overlay-local"));
  EXPECT_TRUE(ex_style(sheet) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex_style(sheet) & WS_EX_NOACTIVATE);
  EXPECT_TRUE(ex_style(sheet) & WS_EX_NOREDIRECTIONBITMAP);
  EXPECT_FALSE(ex_style(sheet) & WS_EX_LAYERED);
  // The view is told the window is transparent, with a clear background.
  ASSERT_TRUE(run.views.wait_for("overlay-local", [](const ViewRecord&) { return true; }));
  const ViewRecord view = run.views.copy("overlay-local");
  EXPECT_TRUE(view.spec.transparent);
  EXPECT_EQ(view.spec.background->alpha, 0);
  EXPECT_EQ(view.spec.url, "quillmark://localhost/index.html");
  EXPECT_EQ(hwnd_of(view.parent), sheet);

  // The minimum inner size holds against a smaller size asked.
  ASSERT_TRUE(shell.set_inner_size("settings", Size{10, 10}));
  EXPECT_EQ(*shell.inner_size("settings"),
            (Size{static_cast<uint32_t>(std::lround(420 * scale)),
                  static_cast<uint32_t>(std::lround(480 * scale))}));
  // A sheet made not resizable takes any size (the collapsed square), and
  // its view follows the inner area.
  ASSERT_TRUE(shell.set_resizable("overlay-local", false));
  ASSERT_TRUE(shell.set_min_inner_size("overlay-local", std::nullopt));
  ASSERT_TRUE(shell.set_inner_size("overlay-local", Size{28, 28}));
  EXPECT_EQ(*shell.inner_size("overlay-local"), (Size{28, 28}));
  EXPECT_EQ(*shell.frame_size("overlay-local"), (Size{0, 0}));
  EXPECT_TRUE(run.views.wait_for("overlay-local", [](const ViewRecord& v) {
    return v.bounds && v.bounds->width == 28 && v.bounds->height == 28;
  }));
  ASSERT_TRUE(shell.set_outer_position("overlay-local", Position{40, 50}));
  EXPECT_EQ(*shell.outer_position("overlay-local"), (Position{40, 50}));
  EXPECT_TRUE(run.views.wait_for("overlay-local", [](const ViewRecord& v) { return v.parent_moves > 0; }));
}

TEST(Win32Windows, ShowingAWindowThatTakesNoFocusLeavesTheFocusWhereItWas) {
  RunningShell run;
  Win32Shell& shell = run.shell;
  ASSERT_TRUE(shell.create_window("settings", settings_like()));
  ASSERT_TRUE(shell.create_window("overlay-local", sheet_like()));
  const HWND settings = run.window("settings");
  ASSERT_TRUE(shell.focus("settings"));
  ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == settings; }));
  ASSERT_TRUE(shell.show("overlay-local"));
  EXPECT_TRUE(*shell.is_visible("overlay-local"));
  EXPECT_EQ(GetForegroundWindow(), settings);
}

// Activated after all (the system names the window it came from only when
// that window is of the same thread), a sheet gives the focus back to the
// window of the other program that was in front.
TEST(Win32Windows, ASheetActivatedFromAnotherProgramsWindowGivesItTheFocusBack) {
  RunningShell run;
  Win32Shell& shell = run.shell;
  ASSERT_TRUE(shell.create_window("overlay-local", sheet_like()));
  const HWND sheet = run.window("overlay-local");
  platform::test_win32::WindowOnItsThread game(L"QuillmarkTestFrontWindow", WS_POPUP | WS_VISIBLE, 0,
                                              RECT{40, 40, 440, 340});
  ASSERT_NE(game.get(), nullptr);
  SetForegroundWindow(game.get());
  ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == game.get(); }));
  ASSERT_TRUE(shell.show("overlay-local"));
  // The system activates it all the same (as it may through its view's
  // window, which is the runtime's): the style that refuses it is lifted
  // for this.
  std::promise<HWND> front_after;
  ASSERT_TRUE(shell.post([sheet, &front_after] {
    SetWindowLongW(sheet, GWL_EXSTYLE, GetWindowLongW(sheet, GWL_EXSTYLE) & ~WS_EX_NOACTIVATE);
    SetForegroundWindow(sheet);
    front_after.set_value(GetForegroundWindow());
  }));
  EXPECT_NE(front_after.get_future().get(), sheet) << "the sheet kept the focus";
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == game.get(); }, 5000));
}

TEST(Win32Windows, CloseRequestsGoToTheListenerAndAPreventedCloseHides) {
  std::mutex lock;
  std::vector<std::string> events;
  RunningShell run(ok(), [&](Win32Shell& shell) {
    shell.set_window_listener([&](const std::string& label, WindowEvent& event) {
      std::lock_guard<std::mutex> guard(lock);
      if (event.kind == WindowEventKind::close_requested) {
        events.push_back("close " + label);
        if (label == "settings") event.prevent_close();
      } else {
        events.push_back((event.kind == WindowEventKind::focused ? "focused " : "unfocused ") + label);
      }
    });
  });
  Win32Shell& shell = run.shell;
  ASSERT_TRUE(shell.create_window("settings", settings_like()));
  WindowOptions other = settings_like();
  other.centered = false;
  ASSERT_TRUE(shell.create_window("scratch", other));
  auto seen = [&](const std::string& line) {
    return eventually([&] {
      std::lock_guard<std::mutex> guard(lock);
      return std::find(events.begin(), events.end(), line) != events.end();
    });
  };

  // Focus events: one window, then the other.
  ASSERT_TRUE(shell.focus("settings"));
  EXPECT_TRUE(seen("focused settings"));
  ASSERT_TRUE(shell.focus("scratch"));
  EXPECT_TRUE(seen("focused scratch"));
  EXPECT_TRUE(seen("unfocused settings"));

  PostMessageW(run.window("settings"), WM_CLOSE, 0, 0);
  EXPECT_TRUE(seen("close settings"));
  EXPECT_TRUE(eventually([&] { return !*shell.is_visible("settings"); }));
  EXPECT_TRUE(shell.has_window("settings"));

  const HWND scratch = run.window("scratch");
  PostMessageW(scratch, WM_CLOSE, 0, 0);
  EXPECT_TRUE(seen("close scratch"));
  EXPECT_TRUE(eventually([&] { return !shell.has_window("scratch"); }));
  EXPECT_FALSE(IsWindow(scratch));
  EXPECT_FALSE(run.views.copy("scratch").alive);
}

TEST(Win32Windows, MonitorsAndScaleAreTheSystemsOwn) {
  RunningShell run;
  Win32Shell& shell = run.shell;
  ASSERT_TRUE(shell.create_window("settings", settings_like()));
  const Result<Monitor> primary = shell.primary_monitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->size.width, static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(primary->size.height, static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(primary->work_position, (Position{work.left, work.top}));
  EXPECT_EQ(primary->work_size.height, static_cast<uint32_t>(work.bottom - work.top));
  EXPECT_DOUBLE_EQ(primary->scale, GetDpiForSystem() / 96.0);
  const Result<Monitor> current = shell.current_monitor("settings");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->size, primary->size);
  EXPECT_EQ(current->scale, scale_of_window(run.window("settings")));
  EXPECT_FALSE(shell.current_monitor("nowhere"));
}

TEST(Win32Windows, RequestsFailOnceTheLoopHasEnded) {
  RunningShell run;
  ASSERT_TRUE(run.shell.create_window("settings", settings_like()));
  EXPECT_EQ(run.stop(), 0);
  EXPECT_EQ(run.shell.show("settings").error().message, "The event loop has ended.");
  EXPECT_EQ(run.shell.inner_size("settings").error().message, "The event loop has ended.");
  EXPECT_EQ(run.shell.post([] {}).error().message, "The event loop has ended.");
  EXPECT_FALSE(run.shell.has_window("settings"));
}

// ------------------------------------------------------------------ bridge

class EchoCommands {
 public:
  EchoCommands() {
    table.add("echo", [](const CommandArgs& args, const CommandContext& c) -> Reply {
      auto text = args.text("text");
      if (!text) return text.error();
      return OrderedJson(*text + " from " + c.window);
    });
  }
  CommandTable table;
};

void send_as_page(RunningShell& run, const std::string& label, const std::string& text, bool own) {
  auto view = run.views.view(label);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(run.shell.post([view, text, own] { view->callbacks.message(text, own); }));
}

bool delivered(RunningShell& run, const std::string& label, const std::string& part) {
  return run.views.wait_for(label, [&](const ViewRecord& v) {
    return std::any_of(v.delivered.begin(), v.delivered.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
  });
}

TEST(Win32Bridge, APageMessageReachesTheCommandsAndItsReplyComesBack) {
  EchoCommands commands;
  RunningShell run(ok(), [&](Win32Shell& shell) { shell.set_commands(&commands.table); });
  ASSERT_TRUE(run.shell.create_window("settings", settings_like()));
  ASSERT_TRUE(run.views.wait_for("settings", [](const ViewRecord&) { return true; }));
  send_as_page(run, "settings", R"({"id":7,"cmd":"echo","args":{"text":"hello"}})", true);
  EXPECT_TRUE(delivered(run, "settings", R"({"kind":"reply","id":7,"ok":true,"value":"hello from settings"})"));
  // A page of another origin reaches none of the program's commands.
  send_as_page(run, "settings", R"({"id":8,"cmd":"echo","args":{"text":"hello"}})", false);
  EXPECT_TRUE(delivered(run, "settings", R"({"kind":"reply","id":8,"ok":false)"));
  for (const std::string& m : run.views.copy("settings").delivered) {
    EXPECT_EQ(m.find(R"("id":8,"ok":true)"), std::string::npos) << m;
  }
}

TEST(Win32Bridge, EventsReachOnlyTheWindowsWhosePagesListen) {
  RunningShell run;
  ASSERT_TRUE(run.shell.create_window("overlay-local", sheet_like()));
  ASSERT_TRUE(run.shell.create_window("overlay-opponent", sheet_like()));
  ASSERT_TRUE(run.views.wait_for("overlay-opponent", [](const ViewRecord&) { return true; }));
  send_as_page(run, "overlay-local",
               R"({"id":1,"cmd":"shell:event.listen","args":{"event":"overlay-layout"}})", true);
  ASSERT_TRUE(delivered(run, "overlay-local", R"("id":1,"ok":true)"));
  run.shell.emit("overlay-layout", "null");
  // A request made after the event has passed through the same queue.
  EXPECT_TRUE(delivered(run, "overlay-local",
                        R"({"kind":"event","event":"overlay-layout","payload":null})"));
  ASSERT_TRUE(run.shell.post([] {}));
  (void)run.shell.is_visible("overlay-opponent");
  for (const std::string& m : run.views.copy("overlay-opponent").delivered) {
    EXPECT_EQ(m.find("overlay-layout"), std::string::npos) << m;
  }
  send_as_page(run, "overlay-local",
               R"({"id":2,"cmd":"shell:event.unlisten","args":{"event":"overlay-layout"}})", true);
  ASSERT_TRUE(delivered(run, "overlay-local", R"("id":2,"ok":true)"));
}

TEST(Win32Dialogs, AMessageBoxAnswersWithItsButton) {
  RunningShell run;
  std::promise<bool> answer;
  MessageDialogOptions o;
  o.title = "Remove the plugin";
  o.message = "Remove it?";
  o.buttons = MessageButtons::yes_no;
  run.shell.message_dialog(o, [&answer](bool accepted) { answer.set_value(accepted); });
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] {
    box = FindWindowW(L"#32770", L"Remove the plugin");
    return box != nullptr;
  }));
  PostMessageW(box, WM_COMMAND, IDYES, 0);
  EXPECT_TRUE(answer.get_future().get());
}

// The system's folder dialog, run inside the loop: while it is open the
// shell's queue goes on, and a cancelled dialog gives no path.
TEST(Win32Dialogs, AFolderDialogRunsInsideTheLoopAndACancelGivesNoPath) {
  RunningShell run;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  FileDialogOptions o;
  o.title = "Pick the sessions folder";
  o.directory = true;
  o.default_path = platform::win32::narrow(temp);
  std::promise<std::vector<std::string>> chosen;
  run.shell.file_dialog(o, [&chosen](std::vector<std::string> paths) { chosen.set_value(paths); });
  HWND dialog = nullptr;
  ASSERT_TRUE(eventually([&] {
    dialog = FindWindowW(nullptr, L"Pick the sessions folder");
    return dialog != nullptr && IsWindowVisible(dialog);
  }));
  WindowOptions w;
  w.title = "beside the dialog";
  EXPECT_TRUE(run.shell.create_window("settings", w));
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  auto answer = chosen.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(answer.get().empty());
}

// ------------------------------------------------------------------ no runtime

constexpr const char* kNoRuntime =
    "The Microsoft Edge WebView2 Runtime is not installed, so Quillmark cannot show its windows. "
    "Install the WebView2 Runtime and start Quillmark again.";

// The one message box, owned by no window: found and closed as a person would.
bool close_the_box() {
  return eventually([] {
    HWND box = FindWindowW(L"#32770", L"Quillmark");
    if (box == nullptr || GetWindow(box, GW_OWNER) != nullptr) return false;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return true;
  });
}

TEST(Win32NoRuntime, EveryWindowShowsTheSentenceAndTheRestGoesOn) {
  RunningShell run(std::nullopt);  // the runtime is still starting
  Win32Shell& shell = run.shell;
  ASSERT_TRUE(shell.create_window("install", settings_like()));
  EXPECT_EQ(*shell.fallback_text("install"), "");

  testing::internal::CaptureStderr();
  // The start fails with the runtime's sentence.
  run.fail_start();
  EXPECT_TRUE(eventually([&] { return !shell.fallback_text("install")->empty(); }));
  EXPECT_EQ(*shell.fallback_text("install"), "The runtime went away while starting.");
  EXPECT_TRUE(close_the_box());
  // Windows made later say it too; the view of none was made.
  ASSERT_TRUE(shell.create_window("settings", settings_like()));
  EXPECT_EQ(*shell.fallback_text("settings"), "The runtime went away while starting.");
  EXPECT_EQ(run.views.view("settings"), nullptr);
  // The sentence stands where the page would: inside the window's client area.
  HWND text = FindWindowExW(run.window("settings"), nullptr, L"STATIC", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(IsWindowVisible(text));
  // The loop goes on.
  EXPECT_TRUE(shell.create_tray(TrayOptions{}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[companion] The runtime went away while starting.\n");
}

TEST(Win32NoRuntime, TheAgreedSentenceOfAMissingRuntimeIsShownAsGiven) {
  RunningShell run(make_error(kNoRuntime));
  ASSERT_TRUE(run.shell.create_window("install", settings_like()));
  EXPECT_TRUE(close_the_box());
  EXPECT_EQ(*run.shell.fallback_text("install"), kNoRuntime);
  wchar_t shown[512];
  GetWindowTextW(FindWindowExW(run.window("install"), nullptr, L"STATIC", nullptr), shown, 512);
  EXPECT_EQ(platform::win32::narrow(shown), kNoRuntime);
}

}  // namespace
}  // namespace qm::shell::win32::test
