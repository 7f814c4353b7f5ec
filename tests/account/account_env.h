#pragma once
// One service-settings setup per test process: a temporary data folder (on
// Linux the token key lives under it; on Windows the data-protection service
// keeps its own), the settings path fixed to its sync.json, and `reset` to
// start each test from no file and the built-in address.

#include <cstdlib>
#include <filesystem>

#include "account/api_prefs.h"
#include "test_support/env.h"
#include "test_support/temp_dir.h"

namespace qm::test {

class AccountEnv {
 public:
  static AccountEnv& get() {
    static AccountEnv env;
    return env;
  }
  const std::filesystem::path& data() const { return m_data; }
  const std::filesystem::path& prefs() const { return m_prefs; }
  std::filesystem::path key_file() const { return m_data / "keys" / "token.key"; }

  void reset() const {
    std::error_code ec;
    std::filesystem::remove_all(m_prefs, ec);
    std::filesystem::remove_all(account::api_prefs_path().value_or(m_prefs).string() + ".tmp", ec);
    unset_env("QUILLMARK_API_BASE");
  }

 private:
  AccountEnv() : m_data(m_root.path() / "Quillmark"), m_prefs(m_data / "sync.json") {
#ifndef _WIN32
    set_env("XDG_DATA_HOME", m_root.path().string());
#endif
    unset_env("QUILLMARK_API_PREFS");
    std::filesystem::create_directories(m_data);
    account::init_api_prefs_path(m_data);
  }
  TempDir m_root;
  std::filesystem::path m_data, m_prefs;
};

}  // namespace qm::test
