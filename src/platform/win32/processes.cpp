#include "platform/processes.h"

#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

std::optional<uint64_t> start_ms_of(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return win32::unix_ms_of(created);
}

std::filesystem::path image_path_of(HANDLE process) {
  wchar_t buffer[1024];
  DWORD length = 1024;
  if (!QueryFullProcessImageNameW(process, 0, buffer, &length) || length == 0) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

// A process that has ended but whose object some handle still keeps is not
// running (the nearest thing Windows has to a zombie).
bool still_running(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return false;
  return code == STILL_ACTIVE;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  return list_processes_named([](std::string_view) { return true; });
}

std::vector<ProcessInfo> list_processes_named(const ProcessNameTest& wanted) {
  std::vector<ProcessInfo> out;
  win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    ProcessInfo info;
    info.pid = entry.th32ProcessID;
    const size_t name_length = wcsnlen(entry.szExeFile, MAX_PATH);
    info.exe_name = win32::narrow(std::wstring_view(entry.szExeFile, name_length));
    // Only a wanted process is opened.
    if (!wanted(info.exe_name)) continue;
    win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.pid));
    if (process.valid()) {
      if (!still_running(process.get())) continue;
      info.image_path = image_path_of(process.get());
      info.start_ms = start_ms_of(process.get());
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<uint64_t> process_start_ms(uint32_t pid) {
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid() || !still_running(process.get())) return std::nullopt;
  return start_ms_of(process.get());
}

std::optional<ProcessInfo> process_info(uint32_t pid) {
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid() || !still_running(process.get())) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.image_path = image_path_of(process.get());
  if (info.image_path.empty()) return std::nullopt;
  info.exe_name = win32::narrow(info.image_path.filename().native());
  info.start_ms = start_ms_of(process.get());
  return info;
}

}  // namespace qm::platform
