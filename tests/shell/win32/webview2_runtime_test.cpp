// The real program's sheets over a stand-in game window, with the real
// WebView2 runtime: what only a Windows 10/11 machine with the Evergreen
// runtime can show. Checked through the screen's own pixels and the clicks
// the stand-in game receives (it names each click in its title):
//   - the sheets, made hidden and shown later without activation, draw
//     their page, and have no frame (their window is all client);
//   - the sheet's gap shows the game and lets its clicks through to it;
//     a transparent pixel shows the game also while a hover card is up
//     (the region is whole then);
//   - the opponent's sheet collapses to the square at its right edge;
//   - while a file dialog of the settings page is open, the sheets' pages
//     still get their answers (the match ends: the sheets go);
//   - the page's process ended: the page comes back.
// Skipped where no runtime is installed (under Wine, where the tests run
// otherwise). Run on Windows as docs/windows.md says.

#include <windows.h>
#include <oleacc.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/companion_process_win32.h"
#include "platform/win32/test_window_support.h"
#include "test_support/temp_dir.h"
#include "test_support/wine.h"

namespace {

using qm::platform::test_win32::GameProcess;
using qm::platform::test_win32::this_program;

bool eventually(const std::function<bool()>& check, int ms = 60000) {
  return qm::test::eventually(check, ms);
}

// Why the suite cannot run here, or nothing.
std::optional<std::string> no_runtime() {
  if (qm::test::running_under_wine()) return "no WebView2 runtime under Wine";
  const std::filesystem::path loader = this_program().parent_path() / QM_LOADER_FROM_TEST;
  HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return "the WebView2 loader is missing beside the program";
  using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  LPWSTR text = nullptr;
  const bool found = version && SUCCEEDED(version(nullptr, &text)) && text && *text;
  CoTaskMemFree(text);
  if (!found) return "no WebView2 runtime is installed";
  return std::nullopt;
}

std::wstring title_of(HWND w) {
  wchar_t buffer[512] = {};
  GetWindowTextW(w, buffer, 512);
  return buffer;
}

// A top-level window of process `pid` with exactly this title (and class).
HWND window_titled(DWORD pid, const std::wstring& title, const wchar_t* cls = nullptr) {
  struct Search {
    DWORD pid;
    const std::wstring& title;
    const wchar_t* cls;
    HWND found;
  } s{pid, title, cls, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != s->pid || title_of(w) != s->title) return TRUE;
        wchar_t cls[128] = {};
        GetClassNameW(w, cls, 128);
        if (s->cls && std::wstring(cls) != s->cls) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

COLORREF pixel(POINT p) {
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

void click(POINT p) {
  SetCursorPos(p.x, p.y);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

RECT rect_of(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

// The window's region (window coordinates); none when the window is whole.
HRGN region_of(HWND w) {
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  const int kind = GetWindowRgn(w, rgn);
  if (kind == ERROR || kind == NULLREGION) {
    DeleteObject(rgn);
    return nullptr;
  }
  return rgn;
}

// A point of the sheet that its region leaves out (the gap), in screen
// coordinates, away from the region's edges.
std::optional<POINT> gap_point(HWND sheet) {
  HRGN rgn = region_of(sheet);
  if (!rgn) return std::nullopt;
  const RECT r = rect_of(sheet);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  std::optional<POINT> found;
  for (int y = 8; y < h - 8 && !found; y += 4) {
    for (int x = 8; x < w - 8 && !found; x += 4) {
      bool all_out = true;
      for (int dy = -6; dy <= 6 && all_out; dy += 6) {
        for (int dx = -6; dx <= 6 && all_out; dx += 6) {
          all_out = !PtInRegion(rgn, x + dx, y + dy);
        }
      }
      if (all_out) found = POINT{r.left + x, r.top + y};
    }
  }
  DeleteObject(rgn);
  return found;
}

// The sheet's pixels on a grid, inside its region.
std::vector<COLORREF> grid_of(HWND sheet) {
  const RECT r = rect_of(sheet);
  HRGN rgn = region_of(sheet);
  std::vector<COLORREF> out;
  for (int y = 5; y < r.bottom - r.top - 5; y += (r.bottom - r.top) / 12 + 1) {
    for (int x = 5; x < r.right - r.left - 5; x += (r.right - r.left) / 12 + 1) {
      if (rgn && !PtInRegion(rgn, x, y)) continue;
      out.push_back(pixel({r.left + x, r.top + y}));
    }
  }
  if (rgn) DeleteObject(rgn);
  return out;
}

// The page drew: a part of the grid (the sheet's ground may be transparent)
// is not the game's own colour.
bool page_drawn(HWND sheet, COLORREF game) {
  const auto grid = grid_of(sheet);
  const auto other = std::count_if(grid.begin(), grid.end(), [game](COLORREF c) { return c != game; });
  return other >= 3 && other * 20 >= static_cast<long>(grid.size());
}

// The button of the page (its accessible name) in `window`, pressed through
// the runtime's accessibility tree.
bool press_page_button(HWND window, const std::wstring& name) {
  std::function<bool(IAccessible*)> walk = [&](IAccessible* node) -> bool {
    long count = 0;
    if (FAILED(node->get_accChildCount(&count)) || count <= 0) return false;
    std::vector<VARIANT> children(static_cast<size_t>(count));
    long got = 0;
    if (FAILED(AccessibleChildren(node, 0, count, children.data(), &got))) return false;
    bool pressed = false;
    for (long i = 0; i < got; ++i) {
      VARIANT& child = children[static_cast<size_t>(i)];
      if (!pressed && child.vt == VT_DISPATCH && child.pdispVal) {
        IAccessible* inner = nullptr;
        if (SUCCEEDED(child.pdispVal->QueryInterface(IID_IAccessible,
                                                     reinterpret_cast<void**>(&inner)))) {
          VARIANT self{};
          self.vt = VT_I4;
          self.lVal = CHILDID_SELF;
          BSTR text = nullptr;
          VARIANT role{};
          if (SUCCEEDED(inner->get_accName(self, &text)) && text && name == text &&
              SUCCEEDED(inner->get_accRole(self, &role)) && role.vt == VT_I4 &&
              role.lVal == ROLE_SYSTEM_PUSHBUTTON) {
            pressed = SUCCEEDED(inner->accDoDefaultAction(self));
          }
          SysFreeString(text);
          if (!pressed) pressed = walk(inner);
          inner->Release();
        }
      }
      VariantClear(&child);
    }
    return pressed;
  };
  struct Found {
    HWND host = nullptr;
  } found;
  EnumChildWindows(
      window,
      [](HWND w, LPARAM p) -> BOOL {
        wchar_t cls[128] = {};
        GetClassNameW(w, cls, 128);
        if (std::wstring(cls) != L"Chrome_RenderWidgetHostHWND") return TRUE;
        reinterpret_cast<Found*>(p)->host = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  if (!found.host) return false;
  IAccessible* root = nullptr;
  if (FAILED(AccessibleObjectFromWindow(found.host, OBJID_CLIENT, IID_IAccessible,
                                        reinterpret_cast<void**>(&root))) ||
      !root) {
    return false;
  }
  const bool pressed = walk(root);
  root->Release();
  return pressed;
}

// The runtime's page processes serving the program (its descendants whose
// command line says "--type=renderer").
std::vector<DWORD> page_processes(DWORD program) {
  std::vector<PROCESSENTRY32W> all;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    all.push_back(entry);
  }
  CloseHandle(snapshot);
  auto descends = [&](DWORD pid) {
    for (int depth = 0; depth < 8; ++depth) {
      auto it = std::find_if(all.begin(), all.end(),
                             [pid](const PROCESSENTRY32W& e) { return e.th32ProcessID == pid; });
      if (it == all.end()) return false;
      if (it->th32ParentProcessID == program) return true;
      pid = it->th32ParentProcessID;
    }
    return false;
  };
  using QueryFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  std::vector<DWORD> out;
  for (const auto& e : all) {
    if (_wcsicmp(e.szExeFile, L"msedgewebview2.exe") != 0 || !descends(e.th32ProcessID)) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    if (!process) continue;
    std::vector<BYTE> buffer(65536);
    ULONG length = 0;
    // 60: the process's command line, as a UNICODE_STRING at the buffer's start.
    if (query && query(process, 60, buffer.data(), static_cast<ULONG>(buffer.size()), &length) >= 0) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      const std::wstring line(text->Buffer, text->Length / sizeof(wchar_t));
      if (line.find(L"--type=renderer") != std::wstring::npos) out.push_back(e.th32ProcessID);
    }
    CloseHandle(process);
  }
  return out;
}

void set_ended(const std::filesystem::path& state, bool ended) {
  std::ifstream in(state, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::string s = text.str();
  const std::string from = ended ? "\"ended\": false" : "\"ended\": true";
  const std::string to = ended ? "\"ended\": true" : "\"ended\": false";
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at)) s.replace(at, from.size(), to);
  std::ofstream(state, std::ios::binary | std::ios::trunc) << s;
}

std::filesystem::path newest_state(const std::filesystem::path& sessions) {
  std::filesystem::path newest;
  for (const auto& e : std::filesystem::recursive_directory_iterator(sessions)) {
    if (e.path().filename() == "state.json" && e.path() > newest) newest = e.path();
  }
  return newest;
}

TEST(WebView2Runtime, TheSheetsOverTheGameAsAPlayerSeesThem) {
  if (const auto why = no_runtime()) GTEST_SKIP() << *why;
  if (qm::test::companion_name_held()) GTEST_SKIP() << "a companion already runs in this logon session";
  qm::test::TempDir dir;
  qm::test::CompanionFolders folders(dir.path());
  const std::filesystem::path demo = dir.path() / "demo";

  // The demo match, made live.
  {
    const std::filesystem::path maker = this_program().parent_path() / QM_FIXTURE_FROM_TEST;
    std::wstring command = L"\"" + maker.native() + L"\" \"" + demo.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION made{};
    ASSERT_TRUE(CreateProcessW(maker.c_str(), command.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &made));
    WaitForSingleObject(made.hProcess, 120000);
    CloseHandle(made.hThread);
    CloseHandle(made.hProcess);
  }
  const std::filesystem::path state = newest_state(demo / "sessions");
  ASSERT_FALSE(state.empty());
  // Strictly older than the game process.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  set_ended(state, false);

  const std::wstring game_name = qm::platform::test_win32::unique_game_name();
  GameProcess game(dir.path(), game_name, L"UnityWndClass", 1280, 720, POINT{40, 40});
  ASSERT_TRUE(game.started());
  const HWND game_window = game.wait_for_window();
  ASSERT_NE(game_window, nullptr);
  POINT middle{640, 360};
  ClientToScreen(game_window, &middle);
  const COLORREF game_colour = pixel(middle);

  qm::test::ScopedEnv exe("QUILLMARK_GAME_EXE", std::filesystem::path(game_name).string());
  qm::test::ScopedEnv local("LOCALAPPDATA", folders.root + "\\local");
  qm::test::ScopedEnv sessions("QUILLMARK_SESSIONS_ROOT", (demo / "sessions").string());
  qm::test::ScopedEnv carddb("QUILLMARK_CARDDB", (demo / "carddb").string());
  qm::test::ScopedEnv tracking("QUILLMARK_TRACKER_PREFS", (demo / "tracking.json").string());
  qm::test::ScopedEnv settings_at_start("QUILLMARK_OPEN_SETTINGS", "1");
  qm::test::CompanionProcess companion;
  ASSERT_TRUE(companion.started());

  const std::wstring version = L"Quillmark v0.2.78";
  HWND local_sheet = nullptr;
  HWND opponent_sheet = nullptr;
  ASSERT_TRUE(eventually([&] {
    local_sheet = window_titled(companion.pid(), version + L" \u2014 You", L"QuillmarkWindow");
    opponent_sheet = window_titled(companion.pid(), version + L" \u2014 Opponent", L"QuillmarkWindow");
    return local_sheet && opponent_sheet && IsWindowVisible(local_sheet) &&
           IsWindowVisible(opponent_sheet);
  })) << "the sheets did not come up over the game for the live match";

  // Made hidden, shown without activation: the page is drawn.
  EXPECT_TRUE(eventually([&] { return page_drawn(local_sheet, game_colour); }))
      << "the local sheet shows no page";
  EXPECT_TRUE(eventually([&] { return page_drawn(opponent_sheet, game_colour); }))
      << "the opponent's sheet shows no page";

  // No frame: the whole window is its client area.
  for (HWND sheet : {local_sheet, opponent_sheet}) {
    RECT client{};
    GetClientRect(sheet, &client);
    POINT origin{0, 0};
    ClientToScreen(sheet, &origin);
    const RECT outer = rect_of(sheet);
    EXPECT_EQ(origin.x, outer.left);
    EXPECT_EQ(origin.y, outer.top);
    EXPECT_EQ(client.right, outer.right - outer.left);
    EXPECT_EQ(client.bottom, outer.bottom - outer.top);
  }

  // No sheet is owned by the game's window (that would join the two
  // programs' input); with the game in front the sheets stand in the topmost
  // band; the pointer just inside a sheet's edge, over its page, sizes it.
  {
    for (HWND sheet : {local_sheet, opponent_sheet}) {
      EXPECT_EQ(GetWindow(sheet, GW_OWNER), nullptr) << "a sheet is owned by another window";
      EXPECT_NE(GetForegroundWindow(), sheet) << "a sheet took the focus";
    }
    SetForegroundWindow(game_window);
    if (GetForegroundWindow() == game_window) {
      EXPECT_TRUE(eventually([&] {
        return (GetWindowLongW(local_sheet, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0 &&
               (GetWindowLongW(opponent_sheet, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      }, 10000)) << "the sheets are not topmost while the game is in front";
    }
    const RECT r = rect_of(opponent_sheet);
    SetCursorPos(r.right - 3, (r.top + r.bottom) / 2);
    EXPECT_TRUE(eventually([&] {
      CURSORINFO info{};
      info.cbSize = sizeof info;
      return GetCursorInfo(&info) && info.hCursor == LoadCursorW(nullptr, IDC_SIZEWE);
    }, 10000)) << "the pointer on the sheet's right edge shows no sizing cursor";
    SetCursorPos(middle.x, middle.y);
  }

  // The gap shows the game and takes its clicks.
  std::optional<POINT> gap;
  ASSERT_TRUE(eventually([&] { return (gap = gap_point(local_sheet)).has_value(); }))
      << "the local sheet has no gap in its region";
  EXPECT_TRUE(eventually([&] { return pixel(*gap) == game_colour; }))
      << "the gap does not show the game";
  click(*gap);
  const std::wstring clicked = L"click " + std::to_wstring(gap->x) + L" " + std::to_wstring(gap->y);
  EXPECT_TRUE(eventually([&] { return title_of(game_window) == clicked; }, 10000))
      << "the game did not get the click in the gap";

  // A hover card up (the pointer over a card of the sheet): the region is
  // whole, and the gap's pixel, transparent in the page, still shows the game.
  {
    const RECT r = rect_of(local_sheet);
    bool whole = false;
    for (int y = r.top + 10; y < r.bottom - 10 && !whole; y += 12) {
      for (int x = r.left + 10; x < r.right - 10 && !whole; x += 24) {
        SetCursorPos(x, y);
        whole = eventually([&] { return region_of(local_sheet) == nullptr; }, 400);
      }
    }
    ASSERT_TRUE(whole) << "no hover card came up over the local sheet";
    EXPECT_TRUE(eventually([&] { return pixel(*gap) == game_colour; }, 10000))
        << "with the hover card up, the transparent gap does not show the game";
    SetCursorPos(middle.x, middle.y);
  }

  // The opponent's sheet collapses to the square at its right edge (the
  // horizontal bar's hide button, mirrored, at its outer end).
  {
    const RECT before = rect_of(opponent_sheet);
    const int w = before.right - before.left;
    const int h = before.bottom - before.top;
    click(POINT{before.right - w * 16 / 780, before.top + h - w * 20 / 780});
    const int square = MulDiv(28, static_cast<int>(GetDpiForWindow(opponent_sheet)), 96);
    EXPECT_TRUE(eventually([&] {
      const RECT now = rect_of(opponent_sheet);
      return now.right == before.right && now.top == before.top &&
             now.right - now.left == square && now.bottom - now.top == square;
    }, 15000)) << "the collapsed square does not keep the sheet's right edge";
    const RECT folded = rect_of(opponent_sheet);
    click(POINT{(folded.left + folded.right) / 2, (folded.top + folded.bottom) / 2});
    EXPECT_TRUE(eventually([&] { return rect_of(opponent_sheet).left == before.left; }, 15000));
  }

  // The page's process ended: the page comes back as it was.
  {
    const auto shown = grid_of(local_sheet);
    const auto pages = page_processes(companion.pid());
    ASSERT_FALSE(pages.empty()) << "no page process of the program was found";
    for (DWORD pid : pages) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
      if (process) {
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
    }
    // The ended processes are gone before the page is looked at again.
    EXPECT_TRUE(eventually([&] {
      const auto now = page_processes(companion.pid());
      return std::none_of(pages.begin(), pages.end(), [&](DWORD pid) {
        return std::find(now.begin(), now.end(), pid) != now.end();
      });
    }));
    EXPECT_TRUE(eventually([&] { return grid_of(local_sheet) == shown; }))
        << "the page did not come back after its process ended";
  }

  // A file dialog of the settings page open: the sheets' pages still get
  // their answers, so the match's end takes the sheets away meanwhile.
  {
    HWND settings = nullptr;
    ASSERT_TRUE(eventually([&] {
      settings = window_titled(companion.pid(), version + L" \u2014 Settings");
      return settings != nullptr;
    }));
    ASSERT_TRUE(eventually([&] { return press_page_button(settings, L"Browse\u2026"); }))
        << "the settings page's Browse button could not be pressed";
    HWND dialog = nullptr;
    ASSERT_TRUE(eventually([&] {
      std::pair<DWORD, HWND> search{companion.pid(), nullptr};
      EnumWindows(
          [](HWND w, LPARAM p) -> BOOL {
            auto* found = reinterpret_cast<std::pair<DWORD, HWND>*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t cls[64] = {};
            GetClassNameW(w, cls, 64);
            if (owner == found->first && std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
              found->second = w;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&search));
      dialog = search.second;
      return dialog != nullptr;
    })) << "no file dialog opened";
    set_ended(state, true);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(local_sheet); }))
        << "with the file dialog open, the sheets' pages got no answers (the sheets stayed)";
    EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog));
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }));
  }
}

}  // namespace
