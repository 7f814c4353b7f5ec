#pragma once
// Programs of the Linux machine that runs Wine (python3 for the test servers,
// openssl for their certificates), started from a Windows test. Wine starts
// such a program when CreateProcessW is given its path through the Z: drive,
// but the handle it returns cannot be waited for or ended: a program run
// here reports through files instead (a port file, a done file), and a test
// server is ended by a stop file beside its port file (test_server.py).
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support/wine.h"

namespace qm::test {

// The Linux path of a Windows path, through Wine's own conversion; "" when
// there is none (not under Wine).
inline std::string host_path(const std::filesystem::path& path) {
  using Convert = char* (*)(const wchar_t*);
  static const Convert convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  char* unix_name = convert(std::filesystem::absolute(path).wstring().c_str());
  if (!unix_name) return {};
  std::string out(unix_name);
  HeapFree(GetProcessHeap(), 0, unix_name);
  return out;
}

// An argument as the Linux program must see it: a Windows path ("C:\…")
// becomes its Linux path, anything else stays as it is.
inline std::string host_argument(const std::string& arg) {
  const bool windows_path = arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[0])) &&
                            arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
  if (!windows_path) return arg;
  const std::string converted = host_path(std::filesystem::path(arg));
  return converted.empty() ? arg : converted;
}

inline std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument quoted for the command line the way the C runtime splits it.
inline std::wstring quoted_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Starts the Linux program args[0] (an absolute Linux path) with the other
// arguments, their Windows paths converted. Its standard streams go nowhere.
inline bool start_host_program(const std::vector<std::string>& args) {
  if (args.empty() || !running_under_wine()) return false;
  std::wstring program = L"Z:" + widen(args[0]);
  for (wchar_t& c : program) {
    if (c == L'/') c = L'\\';
  }
  std::wstring line = quoted_argument(program);
  for (size_t i = 1; i < args.size(); ++i) line += L" " + quoted_argument(widen(host_argument(args[i])));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (nowhere != INVALID_HANDLE_VALUE) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                                      nowhere != INVALID_HANDLE_VALUE, 0, nullptr, nullptr,
                                      &startup, &process);
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  if (!started) return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Runs a /bin/sh command line on the Linux machine and waits (up to two
// minutes) for its exit status, which it leaves in a file of `work_dir`.
// Windows paths in the command must already be Linux paths (host_path).
inline bool run_host_command(const std::string& command, const std::filesystem::path& work_dir) {
  static int counter = 0;
  const auto done = work_dir / ("host-command-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(++counter) + ".status");
  const std::string done_unix = host_path(done);
  if (done_unix.empty()) return false;
  const std::string script = "(" + command + ") >/dev/null 2>&1; echo $? > '" + done_unix +
                             ".tmp' && mv '" + done_unix + ".tmp' '" + done_unix + "'";
  if (!start_host_program({"/bin/sh", "-c", script})) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(done);
    int status = -1;
    if (in >> status) {
      in.close();
      std::error_code ec;
      std::filesystem::remove(done, ec);
      return status == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace qm::test

#endif  // _WIN32
