#pragma once
// Certificates for the local test servers, made at test time with openssl: a
// test certificate authority (valid one day) that issues server certificates
// for a subject alternative name such as "IP:127.0.0.1".

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support/files.h"
#ifdef _WIN32
#include "test_support/host_program.h"
#endif

namespace qm::test {

class TestCa {
 public:
  explicit TestCa(const std::filesystem::path& dir)
      : m_dir(dir), m_ca(dir / "ca.pem"), m_ca_key(dir / "ca.key") {
    std::filesystem::create_directories(dir);
    m_ok = run("openssl req -x509 -newkey " + key_kind() + " -nodes"
               " -keyout " + quoted(m_ca_key) + " -out " + quoted(m_ca) +
               " -subj '/CN=Quillmark Test CA' -days 1"
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
  }

  bool ok() const { return m_ok; }
  const std::filesystem::path& ca_file() const { return m_ca; }

  // A certificate and key named `name` in the authority's folder; empty
  // paths when openssl failed.
  struct Issued {
    std::filesystem::path cert, key;
  };
  Issued issue(const std::string& name, std::string subject_alt_name) const {
#ifdef _WIN32
    // libcurl's Schannel check of a certificate from a CA file compares the
    // host with the certificate's DNS names only, so an address is named
    // there too.
    if (subject_alt_name.rfind("IP:", 0) == 0) subject_alt_name += ",DNS:" + subject_alt_name.substr(3);
#endif
    const auto ext = m_dir / (name + ".ext");
    write_file(ext,
               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=" + subject_alt_name + "\n");
    Issued issued{m_dir / (name + ".pem"), m_dir / (name + ".key")};
    const auto csr = m_dir / (name + ".csr");
    const bool made =
        run("openssl req -newkey " + key_kind() + " -nodes -keyout " +
            quoted(issued.key) + " -out " + quoted(csr) + " -subj /CN=" + name) &&
        run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(m_ca) + " -CAkey " +
            quoted(m_ca_key) + " -CAcreateserial -days 1 -extfile " + quoted(ext) + " -out " +
            quoted(issued.cert));
    if (!made) return {};
    return issued;
  }

 private:
#ifdef _WIN32
  // Wine's certificate chain check now and then refuses a valid ECDSA
  // signature (CERT_TRUST_IS_NOT_SIGNATURE_VALID), so its keys are RSA.
  static std::string key_kind() { return "rsa:2048"; }
#else
  static std::string key_kind() { return "ec -pkeyopt ec_paramgen_curve:prime256v1"; }
#endif
#ifdef _WIN32
  // Under Wine openssl is the Linux machine's (host_program.h).
  bool run(const std::string& command) const { return run_host_command(command, m_dir); }
  static std::string quoted(const std::filesystem::path& path) {
    return "'" + host_path(path) + "'";
  }
#else
  bool run(const std::string& command) const {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  static std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
  }
#endif

  std::filesystem::path m_dir, m_ca, m_ca_key;
  bool m_ok = false;
};

// A test authority and a server certificate for 127.0.0.1 signed by it, made
// in `dir`.
struct TestCertificates {
  std::filesystem::path ca, cert, key;
  bool ok = false;
};

inline TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  const TestCa ca(dir);
  if (!ca.ok()) return {};
  const TestCa::Issued server = ca.issue("server", "IP:127.0.0.1");
  if (server.cert.empty()) return {};
  return {ca.ca_file(), server.cert, server.key, true};
}

}  // namespace qm::test
