#pragma once
// A release host and a release-object store over HTTPS on 127.0.0.1 (one CA
// made at test time), a signing key made at test time, and helpers that
// publish a signed release on them.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support/local_server.h"
#include "test_support/temp_dir.h"
#include "update/signing_key.h"
#include "update/update_check.h"

namespace qm::test {

struct Publication {
  std::string version = "0.2.79";
  std::string tag = "v0.2.79";
  bool prerelease = false;
  update::Manifest manifest;   // filled by `prepare`, changeable before `publish`
  std::string installer;       // the bytes the object store serves
  std::string manifest_text;   // set by `publish` unless already set
  std::string release_list;    // set by `publish` unless already set
  bool sign = true;
};

class UpdateServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // The address of the release.json asset.
  static std::string manifest_url(const std::string& tag);
  // A publication for the version with a right manifest for a 1 MiB installer.
  Publication prepare(const std::string& version = "0.2.79") const;
  // Writes the installer, signs and writes the manifest and the release list.
  void publish(Publication& p) const;
  update::UpdateCheckConfig config() const;
  static std::string manifest_json(const update::Manifest& m);
  // The installers in the update folder.
  std::vector<std::string> staged_files() const;

  static std::unique_ptr<TempDir> s_dir;
  static std::unique_ptr<TestCa> s_ca;
  static std::unique_ptr<LocalServer> s_host;
  static std::unique_ptr<LocalServer> s_store;
  static std::unique_ptr<TestSigningKey> s_key;
  std::filesystem::path m_update_dir;
  bool m_prereleases = false;
  std::string m_object_base;
};

}  // namespace qm::test
