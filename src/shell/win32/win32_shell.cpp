#include "shell/win32/win32_shell_impl.h"
// after windows.h
#include <objbase.h>

#include "common/log.h"
#include "common/path_text.h"
#include "platform/known_folders.h"
#include "platform/win32/wide.h"
#include "shell/shell_functions.h"
#include "shell/win32/win32_shell_impl.h"

namespace qm::shell::win32 {

namespace {

constexpr const wchar_t* kLoopClass = L"QuillmarkShellLoop";

LRESULT CALLBACK loop_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* impl = reinterpret_cast<Win32Shell::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (impl != nullptr) {
    if (message == kRunJobs) {
      impl->drain();
      return 0;
    }
    if (message == kEndLoop) {
      PostQuitMessage(0);
      return 0;
    }
    if (message == kShowFailure) {
      // One box, owned by no window: its own loop goes on running the queue
      // and the tray, and the program goes on once it is closed.
      MessageBoxW(nullptr, platform::win32::wide(impl->runtime_failure).c_str(), L"Quillmark",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_loop_window(Win32Shell::Impl* impl) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &loop_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kLoopClass;
  RegisterClassExW(&window_class);  // a second registration fails; the first serves
  HWND window = CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
  return window;
}

}  // namespace

std::string default_user_data_folder() {
  const auto local = platform::local_app_data();
  if (!local) return {};
  return path_raw_text(*local / "Quillmark" / "WebView2");
}

void Win32Shell::Impl::on_page_message(const std::string& label, const std::string& text,
                                       bool own_origin) {
  static const CommandTable kEmpty;
  const Caller caller{own_origin, label};
  handle_page_message(text, caller, commands ? *commands : kEmpty, shell_functions, permissions,
                      [this, label](std::string reply) {
                        // Answers of asynchronous commands come from any thread.
                        (void)post([this, label, reply = std::move(reply)] { deliver(label, reply); });
                      });
}

void Win32Shell::Impl::register_functions() {
  WindowFunctions window;
  window.hide = [this](const std::string& label) {
    if (WindowRecord* r = find(label)) ShowWindow(r->hwnd, SW_HIDE);
  };
  window.start_dragging = [this](const std::string& label) -> Reply {
    WindowRecord* r = find(label);
    if (!r) return make_error("The window cannot be moved now.");
    return win32::start_dragging(*r);
  };
  register_shell_functions(shell_functions, *self, permissions, std::move(window));
}

// ------------------------------------------------------------------ Win32Shell

Win32Shell::Win32Shell(std::span<const PageEntry> pages, EnvironmentFactory environment)
    : m_impl(std::make_unique<Impl>(pages, std::move(environment))) {
  m_impl->self = this;
  m_impl->register_functions();
  // Sizes are asked in logical pixels and given to the window system in
  // physical ones, per monitor. The manifest says so too; the call serves
  // where the program runs without it (tests). Refused when already set.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

Win32Shell::~Win32Shell() = default;

bool Win32Shell::on_main_thread() const { return m_impl->on_main(); }
Status Win32Shell::post(Job job) { return m_impl->post(std::move(job)); }

void Win32Shell::exit(int code) {
  Impl* impl = m_impl.get();
  std::lock_guard<std::mutex> guard(impl->lock);
  if (!impl->exit_code) impl->exit_code = code;
  if (impl->message_window != nullptr && !impl->ended) {
    PostMessageW(impl->message_window, kEndLoop, 0, 0);
  }
}

void Win32Shell::emit(const std::string& event, const std::string& payload_json) {
  m_impl->emit(event, payload_json);
}

Result<int> Win32Shell::run(const std::function<Status()>& setup) {
  Impl* impl = m_impl.get();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND loop_window = make_loop_window(impl);
  if (loop_window == nullptr) {
    if (SUCCEEDED(com)) CoUninitialize();
    return make_error("The shell could not make its message window.");
  }
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    impl->main_thread = GetCurrentThreadId();
    impl->running = true;
    impl->message_window = loop_window;
    if (!impl->queue.empty()) {
      impl->drain_pending = PostMessageW(loop_window, kRunJobs, 0, 0) != 0;
    }
    if (impl->exit_code) PostMessageW(loop_window, kEndLoop, 0, 0);
  }
  auto finish = [impl, com] {
    std::deque<Job> dropped;
    {
      std::lock_guard<std::mutex> guard(impl->lock);
      impl->running = false;
      impl->ended = true;
      dropped.swap(impl->queue);
    }
    dropped.clear();  // jobs posted too late are dropped here
    impl->destroy_all();
    impl->remove_tray();
    impl->environment.reset();
    HWND window = nullptr;
    {
      std::lock_guard<std::mutex> guard(impl->lock);
      window = impl->message_window;
      impl->message_window = nullptr;
    }
    if (window != nullptr) DestroyWindow(window);
    if (SUCCEEDED(com)) CoUninitialize();
  };

  // The web-view runtime starts beside the set-up hook; windows made before
  // it is ready get their views once it is.
  if (impl->make_environment) {
    ViewEnvironmentConfig config;
    config.pages = &impl->store;
    config.assets = &impl->assets;
    config.page_facts = impl->page_facts;
    config.user_data_folder = default_user_data_folder();
    impl->environment = impl->make_environment(std::move(config));
  }
  if (impl->environment) {
    impl->environment->start([impl](Status started) {
      // Reported on the main thread; carried through the queue so that it
      // never runs inside the environment's own call.
      (void)impl->post([impl, started] { impl->runtime_started(started); });
    });
  } else {
    impl->runtime_started(make_error("No web-view runtime is available."));
  }

  Status started = setup();
  if (!started) {
    finish();
    return started.error();
  }
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  int code = 0;
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    code = impl->exit_code.value_or(0);
  }
  finish();
  return code;
}

void Win32Shell::set_commands(const CommandTable* commands) { m_impl->commands = commands; }
void Win32Shell::set_permissions(const PermissionSet& permissions) {
  m_impl->permissions = permissions;
}
void Win32Shell::set_page_facts(const std::string& json_object) { m_impl->page_facts = json_object; }
void Win32Shell::set_window_listener(WindowListener listener) {
  m_impl->listener = std::move(listener);
}
AssetScope* Win32Shell::asset_scope() { return &m_impl->assets; }

bool Win32Shell::has_window(const std::string& label) const {
  Impl* impl = m_impl.get();
  Result<bool> found =
      impl->call<bool>([impl, label]() -> Result<bool> { return impl->find(label) != nullptr; });
  return found && *found;
}

Result<uint64_t> Win32Shell::native_handle(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<uint64_t>([impl, label]() -> Result<uint64_t> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r->hwnd));
  });
}

Result<std::string> Win32Shell::current_url(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<std::string>([impl, label]() -> Result<std::string> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    return r->view ? r->view->current_url() : std::string();
  });
}

Result<std::string> Win32Shell::fallback_text(const std::string& label) const {
  Impl* impl = m_impl.get();
  return impl->call<std::string>([impl, label]() -> Result<std::string> {
    WindowRecord* r = impl->find(label);
    if (!r) return no_window(label);
    if (r->fallback == nullptr) return std::string();
    wchar_t text[1024];
    const int length = GetWindowTextW(r->fallback, text, 1024);
    return platform::win32::narrow(std::wstring_view(text, static_cast<size_t>(length)));
  });
}

}  // namespace qm::shell::win32
