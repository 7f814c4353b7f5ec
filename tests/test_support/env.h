#pragma once
// Setting environment variables in tests, as UTF-8 text on every system (on
// Windows the process's own UTF-16 block, which the program reads).

#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "common/text.h"
#else
#include <cstdlib>
#endif

namespace qm::test {

#ifdef _WIN32
inline std::wstring env_wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16_lossy(text);
  return std::wstring(units.begin(), units.end());
}

inline void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(env_wide(name).c_str(), env_wide(value).c_str());
}

inline void unset_env(const std::string& name) {
  SetEnvironmentVariableW(env_wide(name).c_str(), nullptr);
}
#else
inline void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

inline void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

// Sets a variable for one scope and puts the earlier state back at its end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : m_name(std::move(name)) {
    save();
    set_env(m_name, value);
  }
  // Unsets the variable for the scope.
  explicit ScopedEnv(std::string name) : m_name(std::move(name)) {
    save();
    unset_env(m_name);
  }
  ~ScopedEnv() {
    if (m_had) {
      set_env(m_name, m_old);
    } else {
      unset_env(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void save() {
#ifdef _WIN32
    const std::wstring key = env_wide(m_name);
    const DWORD length = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    m_had = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (length > 0) {
      std::wstring value(length, L'\0');
      const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), length);
      value.resize(got);
      m_old = utf16_to_utf8_lossy(std::u16string(value.begin(), value.end()));
    }
#else
    const char* value = std::getenv(m_name.c_str());
    m_had = value != nullptr;
    if (value != nullptr) m_old = value;
#endif
  }

  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

}  // namespace qm::test
