#include "setup/https_fixture.h"

#include <fstream>

#include "test_support/test_certificates.h"

#ifndef QM_TEST_HTTPS_SERVER
#error "QM_TEST_HTTPS_SERVER must name https_server.py"
#endif

namespace qm::test {

HttpsFixture::HttpsFixture(const std::filesystem::path& work_dir)
    : m_dir(work_dir / "https"), m_root(m_dir / "root"), m_log(m_dir / "requests.log") {
  std::filesystem::create_directories(m_root);
  const TestCa ca(m_dir);
  const TestCa::Issued cert = ca.ok() ? ca.issue("server", "IP:127.0.0.1") : TestCa::Issued{};
  if (cert.cert.empty()) {
    m_failure = "openssl could not make the test certificates";
    return;
  }
  m_ca = ca.ca_file();
  std::ofstream(m_log).flush();

  const std::filesystem::path port_file = m_dir / "port";
  const std::vector<std::string> args = {
      "/usr/bin/python3", QM_TEST_HTTPS_SERVER,
      "--cert", cert.cert.string(), "--key", cert.key.string(),
      "--root", m_root.string(), "--log", m_log.string(),
      "--port-file", port_file.string(), "--lifetime", "60"};
  m_server.start(args, port_file);
}

HttpsFixture::~HttpsFixture() = default;

std::string HttpsFixture::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_server.port()) + path;
}

std::vector<std::string> HttpsFixture::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(m_log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qm::test
