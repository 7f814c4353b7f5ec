#pragma once
// Shared by the Win32 tests and their test programs: a plain top-level window
// of a class registered on first use, made by the calling thread, and one
// made and run by a thread of its own.

#include <windows.h>

#include <thread>

namespace qm::platform::test_win32 {

// Registers `class_name` (once; a second registration of the same class is
// refused and the first one serves) and makes a window of it, hidden unless
// `style` holds WS_VISIBLE. Null when that fails.
inline HWND make_plain_window(const wchar_t* class_name, DWORD style, DWORD ex_style, RECT outer,
                              WNDPROC proc = &DefWindowProcW, const wchar_t* title = L"sheet") {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);
  return CreateWindowExW(ex_style, class_name, title, style, outer.left, outer.top,
                         outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// A window made by a thread of its own, which runs its messages until the
// object ends (as the shell's main thread runs a sheet's while commands and
// the overlay threads work on it from elsewhere).
class WindowOnItsThread {
 public:
  WindowOnItsThread(const wchar_t* class_name, DWORD style, DWORD ex_style, RECT outer,
                    WNDPROC proc = &DefWindowProcW) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, ready, class_name, style, ex_style, outer, proc] {
      m_window = make_plain_window(class_name, style, ex_style, outer, proc);
      m_thread_id = GetCurrentThreadId();
      SetEvent(ready);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (m_window != nullptr) DestroyWindow(m_window);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~WindowOnItsThread() {
    PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
    m_thread.join();
  }
  WindowOnItsThread(const WindowOnItsThread&) = delete;
  WindowOnItsThread& operator=(const WindowOnItsThread&) = delete;

  HWND get() const { return m_window; }

 private:
  std::thread m_thread;
  HWND m_window = nullptr;
  DWORD m_thread_id = 0;
};

// A child window covering its parent's whole inner area, made and run by a
// thread of its own, as the web view's window covers its host: it answers
// the hit tests over the parent itself. `proc` sees its messages.
class CoveringChild {
 public:
  explicit CoveringChild(HWND parent, WNDPROC proc = &DefWindowProcW) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this, ready, parent, proc] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = proc;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"QuillmarkTestCoveringChild";
      RegisterClassW(&window_class);
      RECT client{};
      GetClientRect(parent, &client);
      m_window = CreateWindowExW(0, L"QuillmarkTestCoveringChild", L"view", WS_CHILD | WS_VISIBLE, 0,
                                 0, client.right, client.bottom, parent, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
      m_thread_id = GetCurrentThreadId();
      SetEvent(ready);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      if (m_window != nullptr) DestroyWindow(m_window);
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~CoveringChild() {
    PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
    m_thread.join();
  }
  CoveringChild(const CoveringChild&) = delete;
  CoveringChild& operator=(const CoveringChild&) = delete;

  HWND get() const { return m_window; }

 private:
  std::thread m_thread;
  HWND m_window = nullptr;
  DWORD m_thread_id = 0;
};

}  // namespace qm::platform::test_win32
