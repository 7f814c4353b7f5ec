// The tray icon in the notification area, its menu and its clicks. A hidden
// top-level window of the shell receives the icon's notifications, owns the
// menu while it is open and hears "TaskbarCreated", after which the icon is
// added again (the notification area forgets its icons when it restarts).

#include "shell/win32/win32_shell_impl.h"
// after windows.h
#include <shellapi.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace qm::shell::win32 {

namespace {

constexpr const wchar_t* kTrayClass = L"QuillmarkTray";
constexpr UINT kTrayId = 1;
// Menu item ids are their index in the menu plus this.
constexpr UINT kFirstItem = 100;

using platform::win32::wide;

HICON icon_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  return CreateIconFromResourceEx(
      reinterpret_cast<PBYTE>(const_cast<char*>(png.data())), static_cast<DWORD>(png.size()), TRUE,
      0x00030000, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayId;
  return data;
}

void copy_tip(NOTIFYICONDATAW& data, const std::string& tooltip) {
  const std::wstring tip = wide(tooltip);
  const size_t n = std::min(tip.size(), std::size(data.szTip) - 1);
  std::copy_n(tip.data(), n, data.szTip);
  data.szTip[n] = L'\0';
}

LRESULT CALLBACK tray_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* impl = reinterpret_cast<Win32Shell::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (impl != nullptr) {
    if (message == kTrayNotify) {
      impl->tray_event(lparam);
      return 0;
    }
    if (message == impl->taskbar_created && impl->taskbar_created != 0) {
      impl->tray_shown = false;
      (void)impl->add_tray_icon();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool Win32Shell::Impl::ensure_tray_window() {
  if (tray_window != nullptr) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &tray_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kTrayClass;
  RegisterClassExW(&window_class);
  taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // A top-level window (never shown): message-only windows hear no
  // broadcasts, and "TaskbarCreated" is one.
  tray_window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"Quillmark", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (tray_window == nullptr) return false;
  SetWindowLongPtrW(tray_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

Status Win32Shell::Impl::add_tray_icon() {
  NOTIFYICONDATAW data = icon_data(tray_window);
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (tray_icon ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayNotify;
  data.hIcon = tray_icon;
  copy_tip(data, tray_options.tooltip);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    return make_error("The tray icon could not be added to the notification area.");
  }
  data.uVersion = NOTIFYICON_VERSION_4;
  tray_version_4 = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
  tray_shown = true;
  return ok();
}

void Win32Shell::Impl::remove_tray() {
  if (tray_shown) {
    NOTIFYICONDATAW data = icon_data(tray_window);
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray_shown = false;
  }
  tray_exists = false;
  if (tray_icon && tray_icon_owned) DestroyIcon(tray_icon);
  tray_icon = nullptr;
  if (tray_window != nullptr) DestroyWindow(tray_window);
  tray_window = nullptr;
}

void Win32Shell::Impl::tray_event(LPARAM lparam) {
  // With version 4 the event is the low word of lParam.
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
      if (tray_options.on_left_click) {
        auto click = tray_options.on_left_click;  // copied: the handler may change the tray
        click();
      }
      break;
    // One gesture opens the menu: with version 4 a right click (and the
    // keyboard's menu key) is told as WM_CONTEXTMENU after the button's
    // release, which must not open a second menu under the first.
    case WM_CONTEXTMENU:
      if (tray_version_4) show_tray_menu();
      break;
    case WM_RBUTTONUP:
      if (!tray_version_4) show_tray_menu();
      break;
    default:
      break;
  }
}

void Win32Shell::Impl::show_tray_menu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  const std::vector<TrayMenuItem> items = tray_options.menu;
  for (size_t i = 0; i < items.size(); ++i) {
    const TrayMenuItem& item = items[i];
    if (item.kind == TrayMenuItem::Kind::separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (!item.enabled) flags |= MF_GRAYED;
    if (item.kind == TrayMenuItem::Kind::check && item.checked) flags |= MF_CHECKED;
    AppendMenuW(menu, flags, kFirstItem + i, wide(item.text).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while its owner is
  // the foreground window.
  SetForegroundWindow(tray_window);
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y,
      tray_window, nullptr));
  PostMessageW(tray_window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen < kFirstItem || chosen - kFirstItem >= items.size()) return;
  const TrayMenuItem& item = items[chosen - kFirstItem];
  if (item.kind == TrayMenuItem::Kind::check) {
    // The mark follows the click until the program sets the menu again.
    for (TrayMenuItem& kept : tray_options.menu) {
      if (kept.id == item.id && kept.kind == TrayMenuItem::Kind::check) kept.checked = !kept.checked;
    }
  }
  if (tray_options.on_menu) {
    auto handler = tray_options.on_menu;
    handler(item.id);
  }
}

Status Win32Shell::create_tray(TrayOptions options) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, options = std::move(options)]() mutable -> Status {
    if (impl->tray_exists) return make_error("The tray icon already exists.");
    if (!impl->ensure_tray_window()) return make_error("The tray window could not be made.");
    impl->tray_options = std::move(options);
    // The program's own icon at the notification area's small size, where
    // the build gives one; else the picture given, else the system's.
    impl->tray_icon = load_program_icon(true);
    if (!impl->tray_icon) impl->tray_icon = icon_from_png(impl->tray_options.icon_png);
    impl->tray_icon_owned = impl->tray_icon != nullptr;
    if (!impl->tray_icon) impl->tray_icon = LoadIconW(nullptr, IDI_APPLICATION);
    Status added = impl->add_tray_icon();
    if (!added) return added;
    impl->tray_exists = true;
    return ok();
  });
}

Status Win32Shell::set_tray_menu(std::vector<TrayMenuItem> menu) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, menu = std::move(menu)]() -> Status {
    if (!impl->tray_exists) return make_error("There is no tray icon.");
    impl->tray_options.menu = menu;
    return ok();
  });
}

Status Win32Shell::set_tray_tooltip(const std::string& tooltip) {
  Impl* impl = m_impl.get();
  return impl->call_status([impl, tooltip]() -> Status {
    if (!impl->tray_exists) return make_error("There is no tray icon.");
    impl->tray_options.tooltip = tooltip;
    NOTIFYICONDATAW data = icon_data(impl->tray_window);
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_tip(data, tooltip);
    if (impl->tray_shown && !Shell_NotifyIconW(NIM_MODIFY, &data)) {
      return make_error("The tray icon's tooltip could not be changed.");
    }
    return ok();
  });
}

uint64_t Win32Shell::tray_window() const {
  Impl* impl = m_impl.get();
  Result<uint64_t> window = impl->call<uint64_t>([impl]() -> Result<uint64_t> {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(impl->tray_window));
  });
  return window ? *window : 0;
}

Result<std::vector<TrayMenuItem>> Win32Shell::shown_tray_menu() const {
  Impl* impl = m_impl.get();
  return impl->call<std::vector<TrayMenuItem>>([impl]() -> Result<std::vector<TrayMenuItem>> {
    if (!impl->tray_exists) return make_error("There is no tray icon.");
    return impl->tray_options.menu;
  });
}

}  // namespace qm::shell::win32
