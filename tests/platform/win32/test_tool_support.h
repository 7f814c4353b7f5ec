#pragma once
// Shared by the Win32 platform tests that start the test tool (see
// test_tool.cpp): where it is, what it reported, and waiting for a file.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/win32/test_window_support.h"
#include "test_support/files.h"

namespace qm::platform::test_win32 {

inline std::filesystem::path test_tool() { return this_program().parent_path() / QM_TEST_TOOL; }

// Waits up to 30 s for a file to appear.
inline bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1500; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The "[arg]" lines of a report, without its command line.
inline std::string argument_lines(const std::string& report) {
  const size_t end = report.find('\n');
  return end == std::string::npos ? std::string() : report.substr(end + 1);
}

// The raw command line of a report.
inline std::string command_of(const std::string& report) {
  const size_t end = report.find('\n');
  return report.rfind("cmd=", 0) == 0 ? report.substr(4, end - 4) : std::string();
}

}  // namespace qm::platform::test_win32
