// The real program on Windows over its web-view shell, under Wine, where no
// WebView2 runtime can be had: started as a player starts it, it comes up in
// the notification area, says in one message box and in its install window
// that the runtime is missing, and ends with code 0 from its tray menu's
// Quit. Every folder it reads or writes is named through its environment
// overrides to a temporary folder of the test's own.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/companion_process_win32.h"
#include "common/path_text.h"
#include "test_support/temp_dir.h"

namespace {

using qm::test::CompanionFolders;
using qm::test::CompanionProcess;

bool name_held() { return qm::test::companion_name_held(); }
bool eventually(const std::function<bool()>& check) { return qm::test::eventually(check, 90000); }

constexpr const wchar_t* kNoRuntime =
    L"The Microsoft Edge WebView2 Runtime is not installed, so Quillmark cannot show its windows. "
    L"Install the WebView2 Runtime and start Quillmark again.";
// The tray icon's notification to its window, as the shell registers it.
constexpr UINT kTrayNotify = WM_APP + 3;

std::wstring text_of(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

std::wstring class_of(HWND window) {
  wchar_t buffer[256] = {};
  GetClassNameW(window, buffer, 256);
  return buffer;
}

// The process's top-level window of a class (and title, when given).
HWND window_of(DWORD pid, const std::wstring& window_class, const std::wstring* title = nullptr) {
  struct Search {
    DWORD pid;
    const std::wstring& window_class;
    const std::wstring* title;
    HWND found;
  } search{pid, window_class, title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->pid || class_of(window) != s->window_class) return TRUE;
        if (s->title && text_of(window) != *s->title) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::filesystem::path program_path() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path() / QM_COMPANION_EXE;
}

// The icon the windows and the tray load by its number: the group 32512, in
// the six sizes Windows shows, each a 32-bit PNG.
TEST(CompanionWin32, TheProgramCarriesItsIconAsGroup32512InSixSizes) {
  HMODULE program = LoadLibraryExW(program_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << GetLastError();
  struct Unload {
    HMODULE module;
    ~Unload() { FreeLibrary(module); }
  } unload{program};
  auto bytes_of = [&](const wchar_t* type, WORD id) -> std::string {
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(program, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(program, found)) : std::string();
  };
  const std::string group = bytes_of(RT_GROUP_ICON, 32512);
  ASSERT_GE(group.size(), 6u) << "the program has no icon group 32512";
  auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(group[at]) |
                                 static_cast<unsigned char>(group[at + 1]) << 8);
  };
  const unsigned count = word(4);
  ASSERT_EQ(group.size(), 6u + 14u * count);
  std::vector<unsigned> sizes;
  for (unsigned i = 0; i < count; ++i) {
    const size_t entry = 6 + 14 * i;
    const unsigned width = static_cast<unsigned char>(group[entry]);
    sizes.push_back(width == 0 ? 256 : width);
    EXPECT_EQ(word(entry + 6), 32u) << "bits per pixel of the " << sizes.back() << " px image";
    const std::string image = bytes_of(RT_ICON, static_cast<WORD>(word(entry + 12)));
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8))
        << "the " << sizes.back() << " px image is no PNG";
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 256}));
  // Loaded by its number at the sizes the windows and the tray ask for.
  for (const int size : {16, 32}) {
    HICON icon = static_cast<HICON>(
        LoadImageW(program, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    EXPECT_NE(icon, nullptr) << size << " px";
    if (icon != nullptr) DestroyIcon(icon);
  }
}

TEST(CompanionWin32, WithoutARuntimeTheTrayAndTheInstallWindowSaySoAndQuitEndsWithZero) {
  if (name_held()) GTEST_SKIP() << "a companion already runs in this logon session";
  qm::test::TempDir dir;
  CompanionFolders folders(dir.path());
  const std::string& root = folders.root;
  qm::test::ScopedEnv install("QUILLMARK_OPEN_INSTALL", "1");
  qm::test::ScopedEnv local("LOCALAPPDATA", root + "\\local");

  CompanionProcess companion;
  ASSERT_TRUE(companion.started());

  // The tray comes up.
  HWND tray = nullptr;
  ASSERT_TRUE(eventually([&] {
    tray = window_of(companion.pid(), L"QuillmarkTray");
    return tray != nullptr || companion.wait_exit(0).has_value();
  }));
  ASSERT_NE(tray, nullptr) << "the program ended with " << companion.wait_exit(0).value_or(0);

  // One message box, owned by no window, says why no page can be shown.
  HWND box = nullptr;
  const std::wstring box_title = L"Quillmark";
  ASSERT_TRUE(eventually([&] {
    box = window_of(companion.pid(), L"#32770", &box_title);
    return box != nullptr;
  }));
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  EXPECT_EQ(text_of(GetDlgItem(box, 0xFFFF)), kNoRuntime);

  // The install window stands with the sentence where its page would.
  HWND window = nullptr;
  const std::wstring title = L"Quillmark Plugin Installation";
  ASSERT_TRUE(eventually([&] {
    window = window_of(companion.pid(), L"QuillmarkWindow", &title);
    return window != nullptr;
  }));
  HWND sentence = nullptr;
  ASSERT_TRUE(eventually([&] {
    sentence = FindWindowExW(window, nullptr, L"STATIC", nullptr);
    return sentence != nullptr && text_of(sentence) == kNoRuntime;
  })) << "the window shows: " << (sentence ? text_of(sentence).size() : 0) << " characters";
  EXPECT_TRUE(IsWindowVisible(window));

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindow(box); }));

  // Quit, the menu's last item, from the menu a right click opens.
  PostMessageW(tray, kTrayNotify, 0, MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] {
    menu = window_of(companion.pid(), L"#32768");
    return menu != nullptr && IsWindowVisible(menu);
  }));
  PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  const auto code = companion.wait_exit(60000);
  ASSERT_TRUE(code.has_value()) << "Quit did not end the program";
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(eventually([] { return !name_held(); }));
}

}  // namespace
