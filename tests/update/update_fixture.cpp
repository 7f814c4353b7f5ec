#include "update/update_fixture.h"

#include "common/json_reader.h"
#include "test_support/files.h"
#include "update/installer_download.h"
#include "update/version.h"

namespace qm::test {

std::unique_ptr<TempDir> UpdateServers::s_dir;
std::unique_ptr<TestCa> UpdateServers::s_ca;
std::unique_ptr<LocalServer> UpdateServers::s_host;
std::unique_ptr<LocalServer> UpdateServers::s_store;
std::unique_ptr<TestSigningKey> UpdateServers::s_key;

void UpdateServers::SetUpTestSuite() {
  s_dir = std::make_unique<TempDir>();
  s_ca = std::make_unique<TestCa>(s_dir->path() / "ca");
  const auto cert = s_ca->issue("loopback", "IP:127.0.0.1");
  s_host = std::make_unique<LocalServer>(s_dir->path() / "host", cert);
  s_store = std::make_unique<LocalServer>(s_dir->path() / "store", cert);
  s_key = std::make_unique<TestSigningKey>();
}

void UpdateServers::TearDownTestSuite() {
  s_host.reset();
  s_store.reset();
  s_ca.reset();
  s_dir.reset();
}

void UpdateServers::SetUp() {
  ASSERT_TRUE(s_ca->ok());
  ASSERT_TRUE(s_host->ok()) << s_host->failure();
  ASSERT_TRUE(s_store->ok()) << s_store->failure();
  for (const auto* server : {s_host.get(), s_store.get()}) {
    std::filesystem::remove_all(server->root());
    std::filesystem::create_directories(server->root());
    server->clear_requests();
  }
  static int count = 0;
  m_update_dir = s_dir->path() / ("update-" + std::to_string(++count));
  std::filesystem::create_directories(m_update_dir);
  m_object_base = s_store->origin() + "/";
  update::clear_staged_update();
  update::set_update_message("");
}

std::string UpdateServers::manifest_url(const std::string& tag) {
  return s_host->url("/dl/" + tag + "/release.json");
}

Publication UpdateServers::prepare(const std::string& version) const {
  Publication p;
  p.version = version;
  p.tag = "v" + version;
  p.installer = "MZ" + std::string(1048576 - 2, 'q');
  update::Manifest& m = p.manifest;
  m.schema = 1;
  m.version = version;
  m.tag = p.tag;
  m.policy = update::Policy::recommended;
  m.url = update::expected_installer_url(*update::parse_semver(version), m_object_base);
  m.size = p.installer.size();
  m.sha256 = update::sha256_hex(p.installer);
  return p;
}

std::string UpdateServers::manifest_json(const update::Manifest& m) {
  OrderedJson doc = OrderedJson::object();
  doc["schema"] = m.schema;
  doc["version"] = m.version;
  doc["tag"] = m.tag;
  if (m.channel) doc["channel"] = *m.channel;
  if (m.policy) doc["policy"] = update::policy_name(*m.policy);
  if (m.deadline) doc["deadline"] = *m.deadline;
  if (m.minSupportedVersion) doc["minSupportedVersion"] = *m.minSupportedVersion;
  doc["url"] = m.url;
  doc["size"] = m.size;
  doc["sha256"] = m.sha256;
  doc["signature"] = {{"alg", m.signature.alg}, {"key", m.signature.key}, {"value", m.signature.value}};
  return doc.dump(2);
}

void UpdateServers::publish(Publication& p) const {
  if (p.sign) s_key->sign(p.manifest);
  if (p.manifest_text.empty()) p.manifest_text = manifest_json(p.manifest);
  if (p.release_list.empty()) {
    OrderedJson release = {{"id", 7},
                           {"tag_name", p.tag},
                           {"draft", false},
                           {"prerelease", p.prerelease},
                           {"assets",
                            {{{"name", "release.json"},
                              {"browser_download_url", manifest_url(p.tag)},
                              {"size", p.manifest_text.size()}},
                             {{"name", update::installer_file_name(p.version)},
                              {"browser_download_url", "https://elsewhere.invalid/x.exe"}}}}};
    p.release_list = OrderedJson::array({release}).dump();
  }
  write_file(s_host->root() / "releases", p.release_list);
  write_file(s_host->root() / "dl" / p.tag / "release.json", p.manifest_text);
  write_file(s_store->root() / ("v" + p.version) / update::installer_file_name(p.version),
             p.installer);
}

update::UpdateCheckConfig UpdateServers::config() const {
  update::UpdateCheckConfig c;
  c.running_version = "0.2.78";
  c.release_list_url = s_host->url("/releases");
  c.download_prefix = s_host->url("/dl/");
  c.object_base = m_object_base;
  c.key = s_key->manifest_key();
  c.update_dir = [dir = m_update_dir]() -> Result<std::filesystem::path> { return dir; };
  c.prereleases = [on = m_prereleases] { return on; };
  c.now = [] { return *update::parse_deadline("2026-06-01T00:00:00Z"); };
  c.fetch.test_ca_file = s_ca->ca_file();
  return c;
}

std::vector<std::string> UpdateServers::staged_files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_update_dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace qm::test
