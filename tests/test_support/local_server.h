#pragma once
// Local test servers on 127.0.0.1: a CA made at test time with openssl that
// issues server certificates, and local_server.py serving a folder over HTTPS
// (or plain HTTP) until the object ends.


#include <filesystem>
#include <string>
#include <vector>

#include "test_support/server_process.h"

namespace qm::test {

class TestCa {
 public:
  explicit TestCa(const std::filesystem::path& dir);
  bool ok() const { return m_ok; }
  const std::filesystem::path& ca_file() const { return m_ca; }
  // A certificate and key for `subject_alt_name` (e.g. "IP:127.0.0.1");
  // empty paths when openssl failed.
  struct Issued {
    std::filesystem::path cert, key;
  };
  Issued issue(const std::string& name, const std::string& subject_alt_name) const;

 private:
  std::filesystem::path m_dir, m_ca, m_ca_key;
  bool m_ok = false;
};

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
