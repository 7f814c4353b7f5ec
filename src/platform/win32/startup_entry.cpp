// The start-up entry through the system's `reg` program, never through the
// registry calls, so that the change is made exactly as a user's `reg` would.

#include "platform/startup_entry.h"

#include <vector>

#include "common/path_text.h"
#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

// The full path of reg.exe in the system folder, so that no program of that
// name in the current folder or on the search path is started instead.
std::wstring reg_program() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"reg.exe";
  return std::wstring(folder, length) + L"\\reg.exe";
}

// Runs reg with the arguments, no window, no input, its output discarded;
// true when it ran and exited with status 0.
bool run_reg(const std::vector<std::string>& arguments) {
  const std::wstring program = reg_program();
  const std::wstring command = win32::command_line(program, arguments);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                        0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (null_device.valid()) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device.get();
    startup.hStdOutput = null_device.get();
    startup.hStdError = null_device.get();
  }
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  std::vector<HANDLE> handed_down;
  if (null_device.valid()) handed_down = {null_device.get()};
  if (!win32::create_process(program.c_str(), line.data(), CREATE_NO_WINDOW, startup, handed_down,
                             process)) {
    return false;
  }
  win32::Handle process_handle(process.hProcess);
  win32::Handle thread_handle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(process.hProcess, &code)) return false;
  return code == 0;
}

}  // namespace

std::string default_startup_key() { return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"; }

bool remove_legacy_startup_entry(const std::string& key) {
  return run_reg({"delete", key, "/v", "CorvaneDeckTracker", "/f"});
}

bool add_startup_entry(const std::string& key, const std::filesystem::path& executable) {
  // The quotes are part of the stored text, so that a path with spaces starts.
  std::string quoted = "\"";
  quoted += path_display(executable);
  quoted += '"';
  return run_reg({"add", key, "/v", "Quillmark", "/t", "REG_SZ", "/d", quoted, "/f"});
}

bool remove_startup_entry(const std::string& key) {
  return run_reg({"delete", key, "/v", "Quillmark", "/f"});
}

bool startup_entry_present(const std::string& key) {
  return run_reg({"query", key, "/v", "Quillmark"});
}

}  // namespace qm::platform
