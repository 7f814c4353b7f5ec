#pragma once
// The stand-in match service (service_server.py) on 127.0.0.1 for one test:
// started in a folder of its own, ended with the fixture. Its requests are
// read back from its log, its answers set through answers.json.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/base64.h"
#include "test_support/files.h"
#include "test_support/server_process.h"
#include "test_support/test_certificates.h"

#ifndef QM_TEST_SERVICE_SERVER
#error "QM_TEST_SERVICE_SERVER must name service_server.py"
#endif

namespace qm::test {

struct ServiceRequest {
  std::string method;
  std::string path;
  nlohmann::json headers;  // names lower-cased
  std::string body;        // the bytes as sent
  nlohmann::json answer;
};

class ServiceFixture {
 public:
  // With a certificate and key the service speaks TLS.
  explicit ServiceFixture(const std::filesystem::path& dir,
                          const std::filesystem::path& cert = {},
                          const std::filesystem::path& key = {})
      : m_dir(dir) {
    std::filesystem::create_directories(m_dir);
    std::vector<std::string> args = {"/usr/bin/python3", QM_TEST_SERVICE_SERVER, "--dir",
                                     m_dir.string()};
    if (!cert.empty()) {
      args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
    }
    m_server.start(args, m_dir / "port");
  }
  ServiceFixture(const ServiceFixture&) = delete;
  ServiceFixture& operator=(const ServiceFixture&) = delete;

  bool ok() const { return m_server.port() > 0; }
  int port() const { return m_server.port(); }
  std::string base(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(m_server.port());
  }

  // The answers for requests to `path`, in order (the last one repeats).
  void answer(const std::string& path, const nlohmann::json& answers) {
    m_answers[path] = answers;
    const auto tmp = m_dir / "answers.json.tmp";
    write_file(tmp, m_answers.dump());
    std::filesystem::rename(tmp, m_dir / "answers.json");
  }

  std::vector<ServiceRequest> requests() const {
    std::vector<ServiceRequest> out;
    std::ifstream in(m_dir / "requests.log");
    for (std::string line; std::getline(in, line);) {
      const auto doc = nlohmann::json::parse(line);
      out.push_back({doc["method"], doc["path"], doc["headers"],
                     from_base64(doc["body"].get<std::string>()), doc["answer"]});
    }
    return out;
  }

 private:
  std::filesystem::path m_dir;
  ServerProcess m_server;
  nlohmann::json m_answers = nlohmann::json::object();
};

}  // namespace qm::test
