#include "test_support/local_server.h"

#include <fstream>

#include <nlohmann/json.hpp>

#ifndef QM_TEST_LOCAL_SERVER
#error "QM_TEST_LOCAL_SERVER must name local_server.py"
#endif

namespace qm::test {

LocalServer::LocalServer(const std::filesystem::path& dir, const TestCa::Issued& cert)
    : m_root(dir / "root"), m_log(dir / "requests.log"), m_tls(!cert.cert.empty()) {
  std::filesystem::create_directories(m_root);
  std::ofstream(m_log).flush();
  const auto port_file = dir / "port";
  std::vector<std::string> args = {"/usr/bin/python3", QM_TEST_LOCAL_SERVER, "--root",
                                   m_root.string(), "--log", m_log.string(), "--port-file",
                                   port_file.string()};
  if (m_tls) {
    args.insert(args.end(), {"--cert", cert.cert.string(), "--key", cert.key.string()});
  }
  m_server.start(args, port_file);
}

LocalServer::~LocalServer() = default;

std::string LocalServer::origin() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_server.port());
}

void LocalServer::clear_requests() const { std::ofstream(m_log, std::ios::trunc).flush(); }

std::vector<ServedRequest> LocalServer::requests() const {
  std::vector<ServedRequest> out;
  std::ifstream in(m_log);
  for (std::string line; std::getline(in, line);) {
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_discarded()) continue;
    ServedRequest r;
    r.method = doc.value("method", "");
    r.path = doc.value("path", "");
    const auto& headers = doc["headers"];
    r.user_agent = headers.value("user-agent", "");
    r.accept = headers.value("accept", "");
    for (auto it = headers.begin(); it != headers.end(); ++it) r.header_names.push_back(it.key());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qm::test
