#pragma once
// A real HTTPS server on 127.0.0.1 for one test: a test CA issues a server
// certificate for 127.0.0.1, and https_server.py serves the files of root()
// until the fixture ends (or 60 seconds pass).

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/server_process.h"

namespace qm::test {

class HttpsFixture {
 public:
  explicit HttpsFixture(const std::filesystem::path& work_dir);
  ~HttpsFixture();
  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;

  bool ok() const { return m_server.port() != 0; }
  int port() const { return m_server.port(); }
  const std::string& failure() const { return m_failure.empty() ? m_server.failure() : m_failure; }
  // "https://127.0.0.1:PORT" + path
  std::string url(const std::string& path) const;
  const std::filesystem::path& root() const { return m_root; }
  const std::filesystem::path& ca_file() const { return m_ca; }
  // The request lines the server has seen so far.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path m_dir, m_root, m_ca, m_log;
  std::string m_failure;  // before the server could be started
  ServerProcess m_server;
};

}  // namespace qm::test
