#include "test_support/local_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#ifndef QM_TEST_LOCAL_SERVER
#error "QM_TEST_LOCAL_SERVER must name local_server.py"
#endif

namespace qm::test {
namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
const char* kQuiet = " >/dev/null 2>&1";

}  // namespace

TestCa::TestCa(const std::filesystem::path& dir)
    : m_dir(dir), m_ca(dir / "ca.pem"), m_ca_key(dir / "ca.key") {
  std::filesystem::create_directories(dir);
  m_ok = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
             quoted(m_ca_key) + " -out " + quoted(m_ca) +
             " -subj '/CN=Quillmark Test CA' -days 1"
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
             kQuiet);
}

TestCa::Issued TestCa::issue(const std::string& name, const std::string& subject_alt_name) const {
  const auto ext = m_dir / (name + ".ext");
  std::ofstream(ext) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\nsubjectAltName="
                     << subject_alt_name << "\n";
  Issued issued{m_dir / (name + ".pem"), m_dir / (name + ".key")};
  const auto csr = m_dir / (name + ".csr");
  const bool made =
      run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
          quoted(issued.key) + " -out " + quoted(csr) + " -subj /CN=" + name + kQuiet) &&
      run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(m_ca) + " -CAkey " +
          quoted(m_ca_key) + " -CAcreateserial -days 1 -extfile " + quoted(ext) + " -out " +
          quoted(issued.cert) + kQuiet);
  if (!made) return {};
  return issued;
}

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
