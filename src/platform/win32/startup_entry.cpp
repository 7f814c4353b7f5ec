// The start-up entry through the system's `reg` program, never through the
// registry calls, so that the change is made exactly as a user's `reg` would.

#include "platform/startup_entry.h"

#include <vector>

#include "common/path_text.h"
#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

// One argument quoted as the C runtime and CommandLineToArgvW read it back:
// quotes around an argument with spaces, tabs or quotes (or an empty one), a
// backslash before every inner quote, and the backslashes that precede a
// quote or the closing quote doubled.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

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
  std::wstring command = quote_argument(program);
  for (const std::string& argument : arguments) command += L" " + quote_argument(win32::wide(argument));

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
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, null_device.valid(),
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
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
