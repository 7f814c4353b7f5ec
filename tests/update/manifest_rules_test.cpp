#include "update/manifest_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "test_support/files.h"
#include "test_support/host_program.h"
#include "test_support/temp_dir.h"
#include "update/signing_key.h"
#include "update/version.h"

namespace qm::update {
namespace {

Manifest sample_manifest() {
  Manifest m;
  m.schema = 1;
  m.version = "0.2.79";
  m.tag = "v0.2.79";
  m.channel = "stable";
  m.policy = Policy::required;
  m.deadline = "2026-12-01T00:00:00Z";
  m.minSupportedVersion = "0.2.50";
  m.notesUrl = "https://web/notes";
  m.url = "https://obj/v0.2.79/Quillmark_0.2.79_x64-setup.exe";
  m.size = 1048576;
  m.sha256 = std::string(64, 'a');
  m.signature = {"ed25519", "2099-01", ""};
  return m;
}

TEST(ManifestSigningText, HasTheElevenLines) {
  EXPECT_EQ(manifest_signing_text(sample_manifest()),
            "quillmark-manifest-v1\nkey=2099-01\nversion=0.2.79\ntag=v0.2.79\nchannel=stable\n"
            "policy=required\ndeadline=2026-12-01T00:00:00Z\nminSupportedVersion=0.2.50\n"
            "url=https://obj/v0.2.79/Quillmark_0.2.79_x64-setup.exe\nsize=1048576\nsha256=" +
                std::string(64, 'a'));
  Manifest bare = sample_manifest();
  bare.channel.reset();
  bare.policy.reset();
  bare.deadline.reset();
  bare.minSupportedVersion.reset();
  Manifest spelled = sample_manifest();
  spelled.channel = "stable";
  spelled.policy = Policy::recommended;
  spelled.deadline = "";
  spelled.minSupportedVersion = "";
  EXPECT_EQ(manifest_signing_text(bare), manifest_signing_text(spelled));
}

TEST(ManifestSignature, TamperTable) {
  const test::TestSigningKey key;
  Manifest good = sample_manifest();
  key.sign(good);
  ASSERT_TRUE(verify_manifest_signature(good, key.manifest_key()));

  struct Row {
    const char* name;
    std::function<void(Manifest&)> change;
    const char* error;  // nullptr: still valid
  };
  const std::string other_text_sig = key.sign_text("quillmark-manifest-v1\nkey=2099-01");
  const Row rows[] = {
      {"signature bit flipped",
       [](Manifest& m) {
         auto raw = *decode_base64_strict(m.signature.value);
         raw[10] = static_cast<char>(raw[10] ^ 0x01);
         m.signature.value = encode_base64(raw);
       },
       "The update manifest signature does not match."},
      {"signature of another text", [&](Manifest& m) { m.signature.value = other_text_sig; },
       "The update manifest signature does not match."},
      {"other key id", [](Manifest& m) { m.signature.key = "2099-02"; },
       "The update manifest is signed by an unknown key: 2099-02"},
      {"empty key id", [](Manifest& m) { m.signature.key = ""; },
       "The update manifest is signed by an unknown key: "},
      {"algorithm in capitals", [](Manifest& m) { m.signature.alg = "Ed25519"; m.signature.key = "x"; },
       "The update manifest uses an unknown signature algorithm."},
      {"digest case changed", [](Manifest& m) { m.sha256[3] = 'A'; },
       "The update manifest signature does not match."},
      {"space after url", [](Manifest& m) { m.url += " "; },
       "The update manifest signature does not match."},
      {"tag changed", [](Manifest& m) { m.tag = "v0.2.80"; },
       "The update manifest signature does not match."},
      {"channel changed", [](Manifest& m) { m.channel = "beta"; },
       "The update manifest signature does not match."},
      {"size changed", [](Manifest& m) { m.size += 1; },
       "The update manifest signature does not match."},
      {"line break in value",
       [](Manifest& m) { m.signature.value.insert(10, "\n"); },
       "The update manifest signature is not base64."},
      {"url-safe alphabet",
       [](Manifest& m) {
         for (char& c : m.signature.value) c = c == '+' ? '-' : c == '/' ? '_' : c;
         m.signature.value[0] = '-';
       },
       "The update manifest signature is not base64."},
      {"padding missing", [](Manifest& m) { m.signature.value.resize(86); },
       "The update manifest signature is not base64."},
      {"63 bytes", [](Manifest& m) { m.signature.value = encode_base64(std::string(63, 'x')); },
       "The update manifest signature does not match."},
      {"65 bytes", [](Manifest& m) { m.signature.value = encode_base64(std::string(65, 'x')); },
       "The update manifest signature does not match."},
      {"notes url changed", [](Manifest& m) { m.notesUrl = "https://elsewhere"; }, nullptr},
      {"schema changed", [](Manifest& m) { m.schema = 7; }, nullptr},
  };
  for (const Row& row : rows) {
    Manifest m = good;
    row.change(m);
    Status s = verify_manifest_signature(m, key.manifest_key());
    if (row.error == nullptr) {
      EXPECT_TRUE(s) << row.name << ": " << s.message();
    } else {
      ASSERT_FALSE(s) << row.name;
      EXPECT_EQ(s.message(), row.error) << row.name;
    }
  }
}

TEST(ManifestSignature, BuiltInKeyFaultsAndSmallOrderKey) {
  const test::TestSigningKey key;
  Manifest m = sample_manifest();
  key.sign(m);
  EXPECT_EQ(verify_manifest_signature(m, {"2099-01", "not base64!"}).message(),
            "The embedded manifest key is not base64.");
  EXPECT_EQ(verify_manifest_signature(m, {"2099-01", encode_base64(std::string(31, 'k'))}).message(),
            "The embedded manifest key is not 32 bytes.");
  // A build without a key: no manifest passes, whatever its key id says.
  Manifest unkeyed = m;
  unkeyed.signature.key = "";
  EXPECT_EQ(verify_manifest_signature(unkeyed, {"", ""}).message(),
            "The embedded manifest key is not 32 bytes.");
  // An all-zero key (small order) with an all-zero signature is refused.
  Manifest forged = m;
  forged.signature.value = encode_base64(std::string(64, '\0'));
  EXPECT_EQ(verify_manifest_signature(forged, {"2099-01", encode_base64(std::string(32, '\0'))})
                .message(),
            "The update manifest signature does not match.");
}

TEST(ManifestSignature, OpensslCommandLineSignatureVerifies) {
  test::TempDir dir;
  const auto key_file = dir.path() / "k.pem";
  const auto pub_file = dir.path() / "pub.der";
  const auto text_file = dir.path() / "text.bin";
  const auto sig_file = dir.path() / "sig.bin";
#ifdef _WIN32
  // The Linux machine's openssl, as the test certificates are made under Wine.
  const auto run = [&](const std::string& command) { return test::run_host_command(command, dir.path()); };
  const auto q = [](const std::filesystem::path& p) { return "'" + test::host_path(p) + "'"; };
#else
  const auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
#endif
  ASSERT_TRUE(run("openssl genpkey -algorithm ed25519 -out " + q(key_file) + " 2>/dev/null"));
  ASSERT_TRUE(run("openssl pkey -in " + q(key_file) + " -pubout -outform DER -out " +
                  q(pub_file) + " 2>/dev/null"));
  const std::string der = test::read_file(pub_file);
  ASSERT_EQ(der.size(), 44u);  // 12 bytes of header, then the raw key
  const ManifestKey manifest_key{"2099-01", encode_base64(der.substr(12))};

  Manifest m = sample_manifest();
  test::write_file(text_file, manifest_signing_text(m));
  ASSERT_TRUE(run("openssl pkeyutl -sign -rawin -inkey " + q(key_file) + " -in " + q(text_file) +
                  " -out " + q(sig_file) + " 2>/dev/null"));
  m.signature.value = encode_base64(test::read_file(sig_file));
  EXPECT_EQ(m.signature.value.size(), 88u);
  EXPECT_TRUE(verify_manifest_signature(m, manifest_key));
  m.version = "0.2.80";
  EXPECT_FALSE(verify_manifest_signature(m, manifest_key));
}

TEST(Base64, StrictStandardForm) {
  EXPECT_EQ(decode_base64_strict("QQ=="), "A");
  EXPECT_EQ(decode_base64_strict(""), "");
  for (const char* bad : {"QR==", "QQ=", "QQ", "QQ==\n", "Q Q==", "-_==", "QQ==QQ=="}) {
    EXPECT_FALSE(decode_base64_strict(bad)) << bad;
  }
}

TEST(Versions, NewerTable) {
  struct Row {
    const char* candidate;
    const char* reference;
    bool newer;
  };
  const Row rows[] = {
      {"V1.2.4", " 1.2.3 ", true},     {"1.2.3", "v1.2.3", false},
      {"1.2", "1.1.0", false},         {"1.2.3", "1.2.3-rc.1", true},
      {"1.2.3-rc.2", "1.2.3-rc.10", false}, {"1.2.3+2", "1.2.3+1", true},
      {"1.2.3+1", "1.2.3", true},      {"01.2.3", "1.0.0", false},
      {"1.2.3+01", "1.2.3+1", true},   {"1.2.3+a", "1.2.3+9", true},
      {"1.2.3-alpha", "1.2.3-1", true}, {"1.2.3-rc.1.1", "1.2.3-rc.1", true},
      {"vv2.0.0", "1.9.9", true},      {"2.0.0", "garbage", false},
      {"1.2.3+1.1", "1.2.3+1", true},  {"1.2.3-01", "1.0.0", false},
      {"0.2.79", "0.2.78", true},      {"10.0.0", "9.99.99", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(is_newer_version(r.candidate, r.reference), r.newer)
        << r.candidate << " vs " << r.reference;
  }
  EXPECT_FALSE(parse_semver("v1.2.3"));
  EXPECT_FALSE(parse_semver(" 1.2.3"));
  EXPECT_EQ(parse_semver("1.2.3-rc.1+b.7")->text(), "1.2.3-rc.1+b.7");
}

TEST(Deadline, Rfc3339Forms) {
  const Instant base = *parse_deadline("2026-12-01T00:00:00Z");
  EXPECT_EQ(base.seconds, 1796083200);
  EXPECT_EQ(*parse_deadline("2026-12-01 01:30:00+01:30"), base);
  EXPECT_EQ(*parse_deadline("2026-11-30t23:00:00\u221201:00"), base);
  EXPECT_EQ(*parse_deadline("2026-12-01t00:00:00z"), base);
  EXPECT_EQ(parse_deadline("2026-12-01T00:00:00.123456789123Z")->nanos, 123456789u);
  for (const char* bad : {"2026-12-01T00:00:00", "2026-12-01T00:00:00+24:00", " 2026-12-01T00:00:00Z",
                          "2026-12-01T00:00:00Zx", "2026-02-30T00:00:00Z", "2026-12-01T00:00Z",
                          "2026-12-01T00:00:00.Z", ""}) {
    auto r = parse_deadline(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.message(), std::string("The update manifest's deadline is not RFC 3339: ") + bad);
  }
}

TEST(EffectivePolicy, RulesInOrder) {
  const Instant now = *parse_deadline("2026-06-01T12:00:00Z");
  Manifest m = sample_manifest();
  m.policy = Policy::optional;
  m.deadline.reset();
  m.minSupportedVersion = "0.2.79";
  EXPECT_EQ(*effective_policy(m, "0.2.78", now), Policy::required);
  m.minSupportedVersion = "0.2.78";
  EXPECT_EQ(*effective_policy(m, "0.2.78", now), Policy::optional);
  m.deadline = "2026-06-01T12:00:00Z";
  EXPECT_EQ(*effective_policy(m, "0.2.78", now), Policy::required);
  m.deadline = "2026-06-01T11:00:00Z";
  EXPECT_EQ(*effective_policy(m, "0.2.78", now), Policy::required);
  EXPECT_EQ(*effective_policy(m, "0.2.78", Instant{now.seconds - 3600 - 1, 999999999}),
            Policy::optional);
  m.deadline = "2026-06-02T12:00:00Z";
  EXPECT_EQ(*effective_policy(m, "0.2.78", now), Policy::optional);
  m.policy.reset();
  EXPECT_EQ(*effective_policy(m, "0.2.78", now), Policy::recommended);
  m.deadline = "tomorrow";
  EXPECT_EQ(effective_policy(m, "0.2.78", now).message(),
            "The update manifest's deadline is not RFC 3339: tomorrow");
}

TEST(HexText, NonHexCharacters) {
  EXPECT_FALSE(has_non_hex_char(""));
  EXPECT_FALSE(has_non_hex_char("09afAF"));
  EXPECT_TRUE(has_non_hex_char("ab cd"));
  EXPECT_TRUE(has_non_hex_char("abg"));
  EXPECT_TRUE(has_non_hex_char("\u0661"));  // an Arabic-Indic digit
}

}  // namespace
}  // namespace qm::update
