// A stand-in for the programs the platform layer starts (icacls, an installer,
// a URL handler, the elevated helper). It reports what it was given and does
// what the environment asks:
//
//   standard output   "cmd=" and its raw command line, then one "[arg]" line
//                     per argument (UTF-8)
//   QM_TEST_TOOL_RECORD  also writes that report to this file (for a start
//                     whose output is not captured)
//   QM_TEST_TOOL_ERR  written to the standard error
//   QM_TEST_TOOL_OUT  written to the standard output after the report
//   QM_TEST_TOOL_WAIT_FOR  waits until this file exists (at most 60 s)
//   QM_TEST_TOOL_EXIT the exit code (0 without it)
//   QM_TEST_TOOL_HANDLES  handle values (decimal, separated by commas): for
//                     each that names an open file here, "held=" and its
//                     path on the standard output

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return {};
  return std::wstring(buffer, length);
}

void write_all(HANDLE out, const std::string& text) {
  DWORD written = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string report = "cmd=" + utf8(GetCommandLineW()) + "\n";
  for (int i = 1; i < argc; ++i) report += "[" + utf8(argv[i]) + "]\n";

  const std::wstring record = variable(L"QM_TEST_TOOL_RECORD");
  if (!record.empty()) {
    const std::wstring partial = record + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    write_all(file, report);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // Whole or not at all, for a test that waits for the file.
    MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  const std::wstring handles = variable(L"QM_TEST_TOOL_HANDLES");
  for (size_t at = 0; at < handles.size();) {
    size_t end = handles.find(L',', at);
    if (end == std::wstring::npos) end = handles.size();
    const auto value = static_cast<uintptr_t>(std::wcstoull(handles.substr(at, end - at).c_str(), nullptr, 10));
    wchar_t path[MAX_PATH] = {};
    if (GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(value), path, MAX_PATH, 0) > 0) {
      report += "held=" + utf8(path) + "\n";
    }
    at = end + 1;
  }
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), report + utf8(variable(L"QM_TEST_TOOL_OUT").c_str()));
  write_all(GetStdHandle(STD_ERROR_HANDLE), utf8(variable(L"QM_TEST_TOOL_ERR").c_str()));

  const std::wstring wait_for = variable(L"QM_TEST_TOOL_WAIT_FOR");
  if (!wait_for.empty()) {
    for (int i = 0; i < 3000 && GetFileAttributesW(wait_for.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(20);
    }
  }
  const std::wstring code = variable(L"QM_TEST_TOOL_EXIT");
  return code.empty() ? 0 : static_cast<int>(std::wcstol(code.c_str(), nullptr, 10));
}
