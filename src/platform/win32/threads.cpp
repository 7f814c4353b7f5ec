#include "platform/threads.h"

#include <memory>

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

struct ThreadStart {
  std::wstring name;
  const std::function<void()>* work;
};

// SetThreadDescription came with Windows 10 1607; older systems run the
// thread unnamed.
void name_wide(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), name.c_str());
}

DWORD WINAPI thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  name_wide(start->name);
  (*start->work)();
  return 0;
}

}  // namespace

Status run_on_thread_and_wait(const std::string& name, size_t stack_bytes,
                              const std::function<void()>& work) {
  ThreadStart start{win32::wide(name), &work};
  win32::Handle thread(CreateThread(nullptr, stack_bytes, &thread_main, &start,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) {
    return make_error("The thread could not be started: " + win32::error_text(GetLastError()));
  }
  WaitForSingleObject(thread.get(), INFINITE);
  return ok();
}

void name_this_thread(const std::string& name) { name_wide(win32::wide(name)); }

namespace {

DWORD WINAPI system_thread_main(void* arg) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

Result<SystemThread> SystemThread::start(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &system_thread_main, owned.get(), 0, &id);
  if (thread == nullptr) {
    return make_error("The thread could not be started: " + win32::error_text(GetLastError()));
  }
  owned.release();  // the thread owns it now
  SystemThread made;
  made.m_handle = reinterpret_cast<uintptr_t>(thread);
  made.m_id = id;
  made.m_joinable = true;
  return made;
}

bool SystemThread::is_current() const { return m_joinable && GetCurrentThreadId() == m_id; }

void SystemThread::join() {
  if (!m_joinable) return;
  m_joinable = false;
  const auto thread = reinterpret_cast<HANDLE>(m_handle);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void SystemThread::let_go() {
  if (!m_joinable) return;
  m_joinable = false;
  CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

}  // namespace qm::platform
