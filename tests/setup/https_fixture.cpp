#include "setup/https_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef QM_TEST_HTTPS_SERVER
#error "QM_TEST_HTTPS_SERVER must name https_server.py"
#endif

namespace qm::test {
namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

HttpsFixture::HttpsFixture(const std::filesystem::path& work_dir)
    : m_dir(work_dir / "https"), m_root(m_dir / "root"), m_ca(m_dir / "ca.pem"),
      m_log(m_dir / "requests.log") {
  std::filesystem::create_directories(m_root);
  const auto d = m_dir;
  {
    std::ofstream ext(d / "server.ext");
    ext << "basicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n"
           "subjectAltName=IP:127.0.0.1\n";
  }
  const std::string quiet = " >/dev/null 2>&1";
  const bool made =
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
          " -keyout " + quoted(d / "ca.key") + " -out " + quoted(m_ca) +
          " -subj '/CN=Quillmark Test CA' -days 1"
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
          quiet) &&
      run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
          " -keyout " + quoted(d / "server.key") + " -out " + quoted(d / "server.csr") +
          " -subj /CN=127.0.0.1" + quiet) &&
      run("openssl x509 -req -in " + quoted(d / "server.csr") + " -CA " + quoted(m_ca) +
          " -CAkey " + quoted(d / "ca.key") + " -CAcreateserial -days 1 -extfile " +
          quoted(d / "server.ext") + " -out " + quoted(d / "server.pem") + quiet);
  if (!made) {
    m_failure = "openssl could not make the test certificates";
    return;
  }
  std::ofstream(m_log).flush();

  const std::filesystem::path port_file = d / "port";
  const std::vector<std::string> args = {
      "/usr/bin/python3", QM_TEST_HTTPS_SERVER,
      "--cert", (d / "server.pem").string(), "--key", (d / "server.key").string(),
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
