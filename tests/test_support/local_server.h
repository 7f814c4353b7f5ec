#pragma once
// A local test server on 127.0.0.1: local_server.py serving a folder over
// HTTPS with a certificate from a TestCa (or over plain HTTP) until the object
// ends.


#include <filesystem>
#include <string>
#include <vector>

#include "test_support/server_process.h"
#include "test_support/test_certificates.h"

namespace qm::test {

struct ServedRequest {
  std::string method;
  std::string path;
  std::string user_agent;
  std::string accept;
  std::vector<std::string> header_names;
};

class LocalServer {
 public:
  // HTTPS with the given certificate, or plain HTTP when `cert` is empty.
  LocalServer(const std::filesystem::path& dir, const TestCa::Issued& cert = {});
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  bool ok() const { return m_server.port() != 0; }
  const std::string& failure() const { return m_server.failure(); }
  std::string origin() const;  // "https://127.0.0.1:PORT"
  std::string url(const std::string& path) const { return origin() + path; }
  const std::filesystem::path& root() const { return m_root; }
  std::vector<ServedRequest> requests() const;
  void clear_requests() const;

 private:
  std::filesystem::path m_root, m_log;
  bool m_tls = false;
  ServerProcess m_server;
};

}  // namespace qm::test
