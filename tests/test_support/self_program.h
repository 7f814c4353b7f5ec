#pragma once
// This test binary started again as a program of its own, to run one of its
// tests there (Windows has no fork): the test is picked by its full name and
// takes its inputs from the environment, which the starter sets for it. The
// program can be waited for or ended from outside, as a user or the system
// ends a program.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/env.h"

namespace qm::test {

// A variable of the starter's, or nothing when the test was not started by one.
inline std::optional<std::string> self_program_input(const std::string& name) {
  const std::wstring key = env_wide(name);
  const DWORD length = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(key.c_str(), value.data(), length));
  return utf16_to_utf8_lossy(std::u16string(value.begin(), value.end()));
}

class SelfProgram {
 public:
  // Starts this binary running the test `test_name` ("Suite.Name") alone,
  // with the variables `inputs` set for it.
  SelfProgram(const std::string& test_name,
              const std::vector<std::pair<std::string, std::string>>& inputs) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : inputs) set.push_back(std::make_unique<ScopedEnv>(name, value));
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + env_wide(test_name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    m_started = CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &m_info) != 0;
  }
  ~SelfProgram() {
    if (!m_started) return;
    if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) end();
    CloseHandle(m_info.hThread);
    CloseHandle(m_info.hProcess);
  }
  SelfProgram(const SelfProgram&) = delete;
  SelfProgram& operator=(const SelfProgram&) = delete;

  bool started() const { return m_started; }

  // Waits for the program to end; its exit code (1000 when it was not started).
  int wait() {
    if (!m_started) return 1000;
    WaitForSingleObject(m_info.hProcess, INFINITE);
    DWORD code = 1000;
    GetExitCodeProcess(m_info.hProcess, &code);
    return static_cast<int>(code);
  }

  // Ends the program at once, wherever it is, and waits until it is gone.
  void end() {
    if (!m_started) return;
    TerminateProcess(m_info.hProcess, 137);
    WaitForSingleObject(m_info.hProcess, INFINITE);
  }

 private:
  bool m_started = false;
  PROCESS_INFORMATION m_info{};
};

}  // namespace qm::test

#endif  // _WIN32
