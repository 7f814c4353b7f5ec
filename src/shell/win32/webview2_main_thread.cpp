#include "shell/win32/webview2_main_thread.h"

#include <windows.h>

#include <mutex>

namespace qm::shell::win32 {

namespace {

constexpr UINT kRunJob = WM_APP + 1;
constexpr const wchar_t* kClassName = L"QuillmarkWebViewJobs";

LRESULT CALLBACK job_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunJob) {
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
    if (job && *job) (*job)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_class_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = job_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
  });
}

}  // namespace

struct MainThreadPoster::Window {
  HWND hwnd = nullptr;
};

MainThreadPoster::MainThreadPoster() : m_window(std::make_unique<Window>()) {
  register_class_once();
  m_window->hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
}

MainThreadPoster::~MainThreadPoster() {
  if (!m_window->hwnd) return;
  // Jobs still queued are dropped with their window.
  MSG msg;
  while (PeekMessageW(&msg, m_window->hwnd, kRunJob, kRunJob, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(msg.lParam);
  }
  DestroyWindow(m_window->hwnd);
}

bool MainThreadPoster::post(std::function<void()> job) const {
  if (!m_window->hwnd) return false;
  auto* carried = new std::function<void()>(std::move(job));
  if (!PostMessageW(m_window->hwnd, kRunJob, 0, reinterpret_cast<LPARAM>(carried))) {
    delete carried;
    return false;
  }
  return true;
}

}  // namespace qm::shell::win32
