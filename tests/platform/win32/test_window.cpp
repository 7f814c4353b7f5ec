// A stand-in for the game: one top-level window of the class and client size
// given on the command line, shown until it is asked to close. A left click
// in it sets its title to "click <x> <y>", the point in screen coordinates.
//
//   qm_test_window.exe <class> <client width> <client height> [<x> <y>]

#include <windows.h>
#include <windowsx.h>

#include <cwchar>
#include <string>

#include "platform/win32/plain_window.h"

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN) {
    POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ClientToScreen(window, &p);
    const std::wstring title = L"click " + std::to_wstring(p.x) + L" " + std::to_wstring(p.y);
    SetWindowTextW(window, title.c_str());
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4) return 2;
  const wchar_t* class_name = argv[1];
  const int width = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  const int height = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  const int x = argc >= 6 ? static_cast<int>(std::wcstol(argv[4], nullptr, 10)) : 120;
  const int y = argc >= 6 ? static_cast<int>(std::wcstol(argv[5], nullptr, 10)) : 90;

  RECT frame{0, 0, width, height};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = qm::platform::test_win32::make_plain_window(
      class_name, WS_OVERLAPPEDWINDOW, 0,
      RECT{x, y, x + frame.right - frame.left, y + frame.bottom - frame.top}, &window_proc,
      L"Corvane TCG");
  if (window == nullptr) return 4;
  ShowWindow(window, SW_SHOWNOACTIVATE);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
