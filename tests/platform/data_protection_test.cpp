#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

// Points the user's data folder at a temporary one for the test.
class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("XDG_DATA_HOME")) m_saved = v;
    ::setenv("XDG_DATA_HOME", t.path().c_str(), 1);
  }
  void TearDown() override {
    if (m_saved) {
      ::setenv("XDG_DATA_HOME", m_saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  test::TempDir t;
  std::optional<std::string> m_saved;
};

TEST_F(DataProtection, SealedSecretsOpenAndOtherBytesAreTold) {
  using Kind = OpenedSecret::Kind;
  const std::string secret("tok\0with\xFFnul", 12);
  Result<std::string> sealed = seal_for_user(secret);
  ASSERT_TRUE(sealed) << sealed.message();
  EXPECT_EQ(sealed->find("tok"), std::string::npos);
  OpenedSecret opened = open_for_user(*sealed);
  EXPECT_EQ(opened.kind, Kind::opened);
  EXPECT_EQ(opened.secret, secret);

  EXPECT_EQ(open_for_user("plain-token").kind, Kind::not_sealed);
  EXPECT_EQ(open_for_user("").kind, Kind::not_sealed);
  EXPECT_EQ(open_for_user("QMK1short").kind, Kind::unopenable);
  std::string flipped = *sealed;
  flipped.back() ^= 1;
  EXPECT_EQ(open_for_user(flipped).kind, Kind::unopenable);
  // The magic prefix is bound to the sealed text: another prefix does not open.
  std::string renamed = *sealed;
  renamed[3] = '2';
  EXPECT_NE(open_for_user(renamed).kind, Kind::opened);
}

TEST_F(DataProtection, ProgramsMakingTheKeyAtOnceShareOne) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&, i] { sealed[i] = seal_for_user("secret " + std::to_string(i)).value_or(""); });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < sealed.size(); ++i) {
    const OpenedSecret opened = open_for_user(sealed[i]);
    EXPECT_EQ(opened.kind, OpenedSecret::Kind::opened) << i;
    EXPECT_EQ(opened.secret, "secret " + std::to_string(i));
  }
  // Nothing but the key is left in its folder.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(t.path() / "Quillmark" / "keys")) {
    EXPECT_EQ(entry.path().filename(), "token.key");
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(DataProtection, NoDataFolderNoSeal) {
  ::unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  ::unsetenv("HOME");
  Result<std::string> sealed = seal_for_user("x");
  if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.message(), "the user's data folder is unknown");
}

}  // namespace
}  // namespace qm::platform
