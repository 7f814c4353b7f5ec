// Child processes with CreateProcessW: the program by its full path (no search
// of the path), every argument quoted as CommandLineToArgvW reads it back, no
// console window. URLs and the elevated start go through the shell
// (ShellExecuteW, and ShellExecuteExW for the elevated start, whose process
// handle tells how the helper ended).

#include "platform/child_process.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <thread>

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

// The NUL device as an inheritable handle, for a child's input.
win32::Handle inheritable_null() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return win32::Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr));
}

// A pipe whose write end the child inherits and whose read end stays here.
bool make_pipe(win32::Handle& read_end, win32::Handle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) return false;
  read_end = win32::Handle(r);
  write_end = win32::Handle(w);
  return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

void drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) sink.append(buffer, read);
}

// The exit code once the process has ended; nothing while it runs.
std::optional<int> exit_code_if_ended(HANDLE process) {
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

class Win32Child final : public RunningChild {
 public:
  explicit Win32Child(win32::Handle process) : m_process(std::move(process)) {}
  std::optional<int> try_wait() override {
    if (!m_code) m_code = exit_code_if_ended(m_process.get());
    return m_code;
  }

 private:
  win32::Handle m_process;
  std::optional<int> m_code;
};

class Win32HeldProcess final : public HeldProcess {
 public:
  explicit Win32HeldProcess(win32::Handle process) : m_process(std::move(process)) {}
  bool terminate() override {
    if (exit_code_if_ended(m_process.get())) return false;
    return TerminateProcess(m_process.get(), 1) != FALSE;
  }

 private:
  win32::Handle m_process;
};

struct Started {
  win32::Handle process;
};

// Starts the program with the given standard handles (inherited when any is
// given); the process handle or the system's description.
Result<Started> create(const std::filesystem::path& program, const std::vector<std::string>& args,
                       HANDLE input, HANDLE output, HANDLE error) {
  if (!program.is_absolute()) return make_error(win32::error_text(ERROR_FILE_NOT_FOUND));
  std::wstring line = win32::command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool redirect = input != nullptr;
  if (redirect) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
  }
  PROCESS_INFORMATION info{};
  std::vector<HANDLE> handed_down;
  if (redirect) handed_down = {input, output, error};
  if (!win32::create_process(program.c_str(), line.data(),
                             CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, startup, handed_down,
                             info)) {
    return make_error(win32::error_text(GetLastError()));
  }
  CloseHandle(info.hThread);
  return Started{win32::Handle(info.hProcess)};
}

}  // namespace

Result<ChildOutput> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args) {
  win32::Handle out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return make_error(win32::error_text(GetLastError()));
  }
  win32::Handle input = inheritable_null();
  if (!input.valid()) return make_error(win32::error_text(GetLastError()));
  Result<Started> started = create(program, args, input.get(), out_write.get(), err_write.get());
  // The child holds its own copies; with these closed, the reads below end
  // when the child (and whatever inherited its handles) is done.
  out_write.reset();
  err_write.reset();
  input.reset();
  if (!started) return started.error();

  ChildOutput result;
  std::thread error_reader([&] { drain(err_read.get(), result.err); });
  drain(out_read.get(), result.out);
  error_reader.join();
  WaitForSingleObject(started->process.get(), INFINITE);
  result.exit_code = exit_code_if_ended(started->process.get()).value_or(-1);
  return result;
}

Result<std::unique_ptr<RunningChild>> start_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) {
  Result<Started> started = create(program, args, nullptr, nullptr, nullptr);
  if (!started) return started.error();
  return std::unique_ptr<RunningChild>(std::make_unique<Win32Child>(std::move(started->process)));
}

std::unique_ptr<HeldProcess> hold_process(uint32_t pid) {
  win32::Handle process(
      OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid() || exit_code_if_ended(process.get())) return nullptr;
  return std::make_unique<Win32HeldProcess>(std::move(process));
}

Result<int> open_url_with(const std::filesystem::path& opener, const std::string& url) {
  win32::Handle input = inheritable_null();
  Result<Started> started = create(opener, {url}, input.get(), input.get(), input.get());
  if (!started) return started.error();
  WaitForSingleObject(started->process.get(), INFINITE);
  return exit_code_if_ended(started->process.get()).value_or(-1);
}

Result<int> open_url(const std::string& url) {
  const std::wstring text = win32::wide(url);
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code > 32) return 0;
  // 0 is the shell's own "out of memory", which would read as success.
  if (code == 0) return make_error(win32::error_text(ERROR_OUTOFMEMORY));
  return static_cast<int>(code);
}

Result<std::unique_ptr<RunningChild>> start_elevated(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) {
  std::wstring parameters;
  for (const std::string& argument : args) {
    if (!parameters.empty()) parameters += L' ';
    parameters += win32::quote_argument(win32::wide(argument), true);
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  // A declined prompt fails here (ERROR_CANCELLED).
  if (!ShellExecuteExW(&info)) return make_error(win32::error_text(GetLastError()));
  // No process handle: the shell handed the start on (it cannot be
  // watched); it counts as a helper that never reports.
  return std::unique_ptr<RunningChild>(std::make_unique<Win32Child>(win32::Handle(info.hProcess)));
}

}  // namespace qm::platform
