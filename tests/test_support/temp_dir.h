#pragma once
// A temporary folder removed with everything in it at the end of a test.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "test_support/remove_tree.h"

namespace qm::test {

class TempDir {
 public:
  TempDir() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      if (attempt == 100) std::abort();
      m_path = base / ("qm-test-" + std::to_string(engine() % 1000000000000ULL));
      std::error_code ec;
      // create_directory is false for a name that exists already.
      if (std::filesystem::create_directory(m_path, ec)) break;
    }
  }
  ~TempDir() { remove_tree(m_path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace qm::test
