// What the Windows shell tells its windows' web views, and when, with a test
// double of the web-view runtime that keeps the runtime's one rule of events:
// while a view's event runs, no other event of any view is delivered (its
// handler is on the stack), so a page message sent meanwhile waits.
// Checked: the views are told when their windows are shown and hidden, and
// a dialog a page asks for (a file dialog, a message box, its confirm())
// opens once the page's event has returned, while other pages still get
// their answers, and answers the page when it closes.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <deque>
#include <future>
#include <vector>

#include "platform/win32/wide.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/win32/win32_shell_support.h"

namespace qm::shell::win32::test {
namespace {

WindowOptions sheet_like() {
  WindowOptions o;
  o.page = "index.html";
  o.title = "sheet";
  o.inner_size = {300, 200};
  o.visible = false;
  o.transparent = true;
  o.background = Rgba{0, 0, 0, 0};
  o.decorations = false;
  o.skip_taskbar = true;
  o.focusable = false;
  return o;
}

WindowOptions settings_like(const char* title) {
  WindowOptions o;
  o.page = "settings.html";
  o.title = title;
  o.inner_size = {400, 300};
  return o;
}

bool last_visibility_is(RunningShell& run, const std::string& label, bool shown) {
  return run.views.wait_for(label, [shown](const ViewRecord& v) {
    return !v.visibility.empty() && v.visibility.back() == shown;
  });
}

TEST(Win32Views, EachViewIsToldWhenItsWindowIsShownHiddenOrMinimised) {
  RunningShell run;
  Win32Shell& shell = run.shell;
  ASSERT_TRUE(shell.create_window("settings", settings_like("views: settings")));
  ASSERT_TRUE(shell.create_window("overlay-local", sheet_like()));
  EXPECT_TRUE(last_visibility_is(run, "settings", true));
  EXPECT_TRUE(last_visibility_is(run, "overlay-local", false));
  // Only the overlay's pages run on while hidden.
  EXPECT_FALSE(run.views.copy("settings").spec.runs_hidden);
  EXPECT_TRUE(run.views.copy("overlay-local").spec.runs_hidden);

  ASSERT_TRUE(shell.show("overlay-local"));
  EXPECT_TRUE(last_visibility_is(run, "overlay-local", true));
  ASSERT_TRUE(shell.hide("overlay-local"));
  EXPECT_TRUE(last_visibility_is(run, "overlay-local", false));
  // Shown by another thread's SetWindowPos, as the overlay's Z order does.
  const HWND sheet = run.window("overlay-local");
  SetWindowPos(sheet, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  EXPECT_TRUE(last_visibility_is(run, "overlay-local", true));

  ASSERT_TRUE(shell.hide("settings"));
  EXPECT_TRUE(last_visibility_is(run, "settings", false));
  ASSERT_TRUE(shell.show("settings"));
  EXPECT_TRUE(last_visibility_is(run, "settings", true));
  ShowWindow(run.window("settings"), SW_MINIMIZE);
  EXPECT_TRUE(last_visibility_is(run, "settings", false));
  ASSERT_TRUE(shell.unminimize("settings"));
  EXPECT_TRUE(last_visibility_is(run, "settings", true));
}

// The runtime's rule of events, kept on the main thread: a page's message
// is an event; one sent while an event runs waits until it has returned.
struct PageEvents {
  RunningShell& run;
  int running = 0;                          // main thread only
  std::deque<std::function<void()>> waiting;  // main thread only

  void event(std::function<void()> body) {
    auto whole = [this, body] {
      ++running;
      body();
      --running;
      while (running == 0 && !waiting.empty()) {
        auto next = std::move(waiting.front());
        waiting.pop_front();
        next();
      }
    };
    ASSERT_TRUE(run.shell.post([this, whole] {
      if (running > 0) {
        waiting.push_back(whole);
      } else {
        whole();
      }
    }));
  }
  void page_sends(const std::string& label, const std::string& text) {
    auto view = run.views.view(label);
    ASSERT_NE(view, nullptr);
    event([view, text] { view->callbacks.message(text, true); });
  }
  // Whether an event is under way, asked on the main thread.
  bool in_event() {
    std::promise<bool> answer;
    if (!run.shell.post([this, &answer] { answer.set_value(running > 0); })) return true;
    return answer.get_future().get();
  }
};

bool delivered(RunningShell& run, const std::string& label, const std::string& part) {
  return run.views.wait_for(label, [&](const ViewRecord& v) {
    return std::any_of(v.delivered.begin(), v.delivered.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
  });
}

class Commands {
 public:
  Commands() {
    table.add("echo", [](const CommandArgs&, const CommandContext& c) -> Reply {
      return OrderedJson("echo from " + c.window);
    });
  }
  CommandTable table;
};

PermissionSet dialogs_allowed() {
  PermissionSet p;
  p.labels = {"settings", "overlay-local"};
  p.functions = {"dialog.open", "dialog.message"};
  return p;
}

HWND visible_window(const wchar_t* cls, const wchar_t* title) {
  HWND found = nullptr;
  EXPECT_TRUE(eventually([&] {
    found = FindWindowW(cls, title);
    return found != nullptr && IsWindowVisible(found);
  }));
  return found;
}

TEST(Win32Views, AFileDialogOpensAfterThePagesEventAndOtherPagesGetTheirAnswers) {
  Commands commands;
  RunningShell run(ok(), [&](Win32Shell& shell) {
    shell.set_commands(&commands.table);
    shell.set_permissions(dialogs_allowed());
  });
  ASSERT_TRUE(run.shell.create_window("settings", settings_like("views: dialog owner")));
  ASSERT_TRUE(run.shell.create_window("overlay-local", sheet_like()));
  ASSERT_TRUE(run.views.wait_for("overlay-local", [](const ViewRecord&) { return true; }));
  PageEvents events{run};
  events.page_sends("settings",
                    R"({"id":1,"cmd":"shell:dialog.open","args":{"directory":true,"title":"Pick a folder for the views test"}})");
  const HWND dialog = visible_window(nullptr, L"Pick a folder for the views test");
  ASSERT_NE(dialog, nullptr);
  // The page's event returned before the dialog opened.
  EXPECT_FALSE(events.in_event());
  // Another page still gets its answer while the dialog is open.
  events.page_sends("overlay-local", R"({"id":2,"cmd":"echo","args":{}})");
  EXPECT_TRUE(delivered(run, "overlay-local", R"({"kind":"reply","id":2,"ok":true,"value":"echo from overlay-local"})"));
  EXPECT_TRUE(IsWindow(dialog));
  // The asking page gets its answer when the dialog closes.
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(delivered(run, "settings", R"({"kind":"reply","id":1,"ok":true,"value":null})"));
}

TEST(Win32Views, APagesMessageBoxAndConfirmWaitForTheirEventToReturn) {
  Commands commands;
  RunningShell run(ok(), [&](Win32Shell& shell) {
    shell.set_commands(&commands.table);
    shell.set_permissions(dialogs_allowed());
  });
  ASSERT_TRUE(run.shell.create_window("settings", settings_like("views: box owner")));
  ASSERT_TRUE(run.shell.create_window("overlay-local", sheet_like()));
  ASSERT_TRUE(run.views.wait_for("overlay-local", [](const ViewRecord&) { return true; }));
  PageEvents events{run};

  // The bridge's message box.
  events.page_sends("settings",
                    R"({"id":3,"cmd":"shell:dialog.message","args":{"title":"Views test box","message":"Go on?","kind":"info","buttons":"ok_cancel"}})");
  HWND box = visible_window(L"#32770", L"Views test box");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(events.in_event());
  events.page_sends("overlay-local", R"({"id":4,"cmd":"echo","args":{}})");
  EXPECT_TRUE(delivered(run, "overlay-local", R"("id":4,"ok":true)"));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(delivered(run, "settings", R"({"kind":"reply","id":3,"ok":true,"value":true})"));

  // The page's confirm(), owned by its window, answered when it closes.
  std::promise<bool> confirmed;
  auto settings = run.views.view("settings");
  events.event([settings, &confirmed] {
    settings->callbacks.script_dialog("Remove the plugin?", true,
                                      [&confirmed](bool ok) { confirmed.set_value(ok); });
  });
  box = visible_window(L"#32770", L"Quillmark");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetWindow(box, GW_OWNER), run.window("settings"));
  EXPECT_FALSE(events.in_event());
  events.page_sends("overlay-local", R"({"id":5,"cmd":"echo","args":{}})");
  EXPECT_TRUE(delivered(run, "overlay-local", R"("id":5,"ok":true)"));
  PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  auto answer = confirmed.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace qm::shell::win32::test
