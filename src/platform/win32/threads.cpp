#include "platform/threads.h"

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

}  // namespace qm::platform
