// The token's protection with the system's data-protection service.

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/data_protection.h"

namespace qm::platform {
namespace {

using Kind = OpenedSecret::Kind;

TEST(DataProtectionWin32, SealedTokenOpensAgainForTheSameUser) {
  const std::string token = "tok_\xC3\xA9t\xC3\xA9-1234";
  const auto sealed = seal_for_user(token);
  ASSERT_TRUE(sealed) << sealed.message();
  EXPECT_EQ(sealed->find("tok_"), std::string::npos) << "the token is not kept in the clear";
  // The service's blob header: version 1 and its provider's mark.
  ASSERT_GE(sealed->size(), 20u);
  EXPECT_EQ(sealed->substr(0, 4), std::string("\x01\x00\x00\x00", 4));

  const OpenedSecret opened = open_for_user(*sealed);
  EXPECT_EQ(opened.kind, Kind::opened);
  EXPECT_EQ(opened.secret, token);

  // Sealing twice gives two different blobs of the same secret.
  const auto again = seal_for_user(token);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(open_for_user(*again).secret, token);
  EXPECT_EQ(open_for_user(*seal_for_user("")).kind, Kind::opened);
}

TEST(DataProtectionWin32, OtherBytesAreToldApartAndNeverTakenAsClear) {
  const auto sealed = seal_for_user("secret");
  ASSERT_TRUE(sealed);
  struct Case {
    std::string bytes;
    Kind kind;
    const char* what;
  };
  std::string flipped = *sealed;
  flipped[flipped.size() - 5] = static_cast<char>(flipped[flipped.size() - 5] ^ 0x40);
  const Case cases[] = {
      {"plain-token", Kind::not_sealed, "a token an older file kept in the clear"},
      {"", Kind::not_sealed, "nothing"},
      {"QMK1" + std::string(60, 'x'), Kind::unopenable, "the Linux build's file-key form"},
      {flipped, Kind::unopenable, "a blob changed after sealing"},
      {sealed->substr(0, 30), Kind::unopenable, "a cut blob"},
      {sealed->substr(0, 9), Kind::unopenable, "a blob cut inside its header"},
  };
  for (const Case& c : cases) {
    const OpenedSecret opened = open_for_user(c.bytes);
    EXPECT_EQ(opened.kind, c.kind) << c.what;
    EXPECT_TRUE(opened.secret.empty()) << c.what;
  }
}

}  // namespace
}  // namespace qm::platform
