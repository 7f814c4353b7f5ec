// The game-window search over the Win32 window list.

#include "platform/game_window.h"

#include <thread>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/window_handles.h"

namespace qm::platform {
namespace {

BOOL CALLBACK collect_window(HWND window, LPARAM context) {
  reinterpret_cast<std::vector<NativeWindow>*>(context)->push_back(win32::native(window));
  return TRUE;
}

class Win32WindowSystem final : public GameWindowSystem {
 public:
  std::vector<NativeWindow> top_level_windows() const override {
    // EnumWindows walks the top-level windows in Z order, frontmost first.
    std::vector<NativeWindow> out;
    EnumWindows(&collect_window, reinterpret_cast<LPARAM>(&out));
    return out;
  }

  std::optional<TopLevelInfo> window_info(NativeWindow window) const override {
    const HWND hwnd = win32::hwnd(window);
    if (hwnd == nullptr || !IsWindow(hwnd)) return std::nullopt;
    TopLevelInfo info;
    info.visible = IsWindowVisible(hwnd) != FALSE;
    info.minimised = IsIconic(hwnd) != FALSE;
    info.tool_window = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    wchar_t name[256];
    const int length = GetClassNameW(hwnd, name, 256);
    if (length > 0) info.class_name = win32::narrow(std::wstring_view(name, static_cast<size_t>(length)));
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    info.pid = pid;
    return info;
  }

  std::optional<std::filesystem::path> process_image_path(uint32_t pid) const override {
    win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    wchar_t buffer[1024];
    DWORD length = 1024;
    const BOOL queried = QueryFullProcessImageNameW(process.get(), 0, buffer, &length);
    process.reset();
    if (!queried || length == 0) return std::nullopt;
    // Decoded as text first: an unpaired surrogate becomes U+FFFD.
    return std::filesystem::path(win32::wide(win32::narrow(std::wstring_view(buffer, length))));
  }

  std::optional<ScreenRect> client_rect_on_screen(NativeWindow window) const override {
    const HWND hwnd = win32::hwnd(window);
    RECT client{};
    if (hwnd == nullptr || !GetClientRect(hwnd, &client)) return std::nullopt;
    const LONG width = client.right - client.left;
    const LONG height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return std::nullopt;
    POINT origin{0, 0};
    if (!ClientToScreen(hwnd, &origin)) return std::nullopt;
    return ScreenRect{origin.x, origin.y, width, height};
  }

  std::optional<ScreenRect> work_area_of(NativeWindow window) const override {
    const HWND hwnd = win32::hwnd(window);
    if (hwnd == nullptr) return std::nullopt;
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr) return std::nullopt;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
    const RECT& work = info.rcWork;
    return ScreenRect{work.left, work.top, work.right - work.left, work.bottom - work.top};
  }

  std::optional<NativeWindow> foreground_root() const override {
    const HWND front = GetForegroundWindow();
    if (front == nullptr) return std::nullopt;
    HWND root = GetAncestor(front, GA_ROOT);
    if (root == nullptr) root = front;
    return win32::native(root);
  }

  bool request_close(NativeWindow window) const override {
    const HWND hwnd = win32::hwnd(window);
    return hwnd != nullptr && PostMessageW(hwnd, WM_CLOSE, 0, 0) != FALSE;
  }
};

// Windows is asked afresh on every look: each look reports everything as
// changed, and a wait sleeps out its time.
class PollingWindowWatch final : public WindowWatch {
 public:
  const GameWindowSystem& system() const override { return game_window_system(); }
  void watch_windows(const std::vector<NativeWindow>& /*windows*/) override {}
  bool wait(std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  WindowChanges take_changes() override {
    WindowChanges changes;
    changes.everything = true;
    return changes;
  }
};

}  // namespace

const GameWindowSystem& game_window_system() {
  static const Win32WindowSystem system;
  return system;
}

std::unique_ptr<WindowWatch> open_window_watch() { return std::make_unique<PollingWindowWatch>(); }

}  // namespace qm::platform
