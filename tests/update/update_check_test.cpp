#include "update/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

#include <functional>
#include <iostream>
#include <thread>

#include "http/http_client.h"
#include "common/path_text.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/wine.h"
#include "update/update_fixture.h"
#include "update/update_worker.h"

#include <sstream>

namespace qm::update {
namespace {

using Kind = UpdateCheckOutcome::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class UpdateCheck : public test::UpdateServers {};

// The file's access list as text, for a failure's message.
std::string access_text(const std::filesystem::path& path) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "no access list";
  }
  wchar_t* text = nullptr;
  std::string out = "?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &text,
          nullptr)) {
    out = path_raw_text(std::filesystem::path(text));
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
#else
  return std::to_string(static_cast<unsigned>(std::filesystem::status(path).permissions()));
#endif
}

// Whether only this user may open the file: owner-only modes on Linux; on
// Windows an access list of its own (not inherited) with one entry, this
// user's.
bool only_the_user_may_open(const std::filesystem::path& path) {
#ifdef _WIN32
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  bool only = dacl != nullptr && (control & SE_DACL_PROTECTED) != 0 && dacl->AceCount == 1;
  if (only) {
    void* ace = nullptr;
    HANDLE token = nullptr;
    unsigned char user[256] = {};
    DWORD size = 0;
    only = GetAce(dacl, 0, &ace) &&
           static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
           OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
           GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
           EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                    reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    if (token != nullptr) CloseHandle(token);
  }
  LocalFree(descriptor);
  return only;
#else
  return std::filesystem::status(path).permissions() == std::filesystem::perms::owner_all;
#endif
}

size_t requests_to(const test::LocalServer& server, const std::string& prefix) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(UpdateCheck, StagesAVerifiedInstallerAndReusesItNextTime) {
  test::Publication p = prepare();
  publish(p);

  UpdateCheckOutcome outcome = check_for_update(config());
  ASSERT_EQ(outcome.kind, Kind::staged) << outcome.failure;
  ASSERT_TRUE(outcome.staged);
  EXPECT_EQ(outcome.staged->version, "0.2.79");
  EXPECT_EQ(outcome.staged->policy, Policy::recommended);
  EXPECT_EQ(outcome.staged->installer, m_update_dir / "Quillmark_0.2.79_x64-setup.exe");
  EXPECT_EQ(outcome.staged->size, p.installer.size());
  EXPECT_EQ(outcome.staged->sha256, sha256_hex(p.installer));
  EXPECT_EQ(test::read_file(outcome.staged->installer), p.installer);
  EXPECT_THAT(staged_files(), ElementsAre("Quillmark_0.2.79_x64-setup.exe"));
  if (test::running_under_wine()) {
    // Wine gives a file made with an access list of its own the default one
    // (the system and the user) instead.
    std::cout << "access list under Wine: " << access_text(outcome.staged->installer) << "\n";
  } else {
    EXPECT_TRUE(only_the_user_may_open(outcome.staged->installer))
        << access_text(outcome.staged->installer);
  }
  const UpdateState state = update_state_snapshot();
  EXPECT_EQ(state.message, "0.2.79 is ready \u2014 installs when the game closes.");
  EXPECT_EQ(state.latest, "0.2.79");
  EXPECT_FALSE(UPDATE_CHECK_RUNNING.load());

  const auto host = s_host->requests();
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[0].path, "/releases");
  EXPECT_EQ(host[0].user_agent, "Quillmark");
  EXPECT_EQ(host[0].accept, "application/vnd.github+json");
  EXPECT_EQ(host[1].path, "/dl/v0.2.79/release.json");
  const auto store = s_store->requests();
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].path, "/v0.2.79/Quillmark_0.2.79_x64-setup.exe");
  EXPECT_EQ(store[0].user_agent, "Quillmark");

  s_store->clear_requests();
  UpdateCheckOutcome again = check_for_update(config());
  ASSERT_EQ(again.kind, Kind::staged) << again.failure;
  EXPECT_THAT(s_store->requests(), IsEmpty());
}

TEST_F(UpdateCheck, UntrustedOrMisnamedCertificateFailsBeforeAnyDownload) {
  test::Publication p = prepare();
  publish(p);
  test::TempDir dir;
  test::TestCa other_ca(dir.path() / "other-ca");
  const auto misnamed = s_ca->issue("misnamed", "DNS:other.invalid");
  const auto foreign = other_ca.issue("foreign", "IP:127.0.0.1");
  for (const auto& cert : {misnamed, foreign}) {
    ASSERT_FALSE(cert.cert.empty());
    test::LocalServer server(dir.path() / cert.cert.stem(), cert);
    ASSERT_TRUE(server.ok()) << server.failure();
    // Entry by entry: copying a folder onto one that exists fails on Windows.
    for (const auto& entry : std::filesystem::directory_iterator(s_host->root())) {
      std::filesystem::copy(entry.path(), server.root() / entry.path().filename(),
                            std::filesystem::copy_options::recursive);
    }
    UpdateCheckConfig c = config();
    c.release_list_url = server.url("/releases");
    UpdateCheckOutcome outcome = check_for_update(c);
    ASSERT_EQ(outcome.kind, Kind::failed);
    EXPECT_THAT(outcome.failure, StartsWith("The release check failed: ")) << outcome.failure;
    EXPECT_THAT(s_store->requests(), IsEmpty());
    EXPECT_THAT(staged_files(), IsEmpty());
  }
}

// Wine's Schannel does not report the end of a TLS connection that the
// server cuts short: the download waits for its time limit there.
constexpr const char* kNoTlsCloseUnderWine =
    "Wine's Schannel does not report the end of a TLS connection cut short";

struct TamperRow {
  const char* name;
  std::function<void(test::Publication&, UpdateCheckConfig&, const std::string& store)> change;
  Kind kind;
  std::string text;  // the failure, or for up_to_date the message left
  const char* left_out_under_wine = nullptr;  // why the row cannot run there
};

TEST_F(UpdateCheck, TamperTableStagesNothing) {
  const auto base_at = [](const std::string& special) {
    return [special](test::Publication& p, UpdateCheckConfig& c, const std::string& store) {
      c.object_base = store + special;
      p.manifest.url = expected_installer_url(*parse_semver(p.version), c.object_base);
    };
  };
  const TamperRow rows[] = {
      {"signature bit flipped",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         s_key->sign(p.manifest);
         p.sign = false;
         p.manifest.signature.value[5] = p.manifest.signature.value[5] == 'A' ? 'B' : 'A';
       },
       Kind::failed, "The update manifest signature does not match."},
      {"other key id",
       [](test::Publication& p, UpdateCheckConfig& c, const std::string&) { c.key.id = "2099-02"; (void)p; },
       Kind::failed, "The update manifest is signed by an unknown key: 2099-01"},
      {"signature of another text",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         test::Publication other = p;
         other.manifest.size += 1;
         s_key->sign(other.manifest);
         s_key->sign(p.manifest);
         p.manifest.signature.value = other.manifest.signature.value;
         p.sign = false;
       },
       Kind::failed, "The update manifest signature does not match."},
      {"downgrade",
       [](test::Publication&, UpdateCheckConfig& c, const std::string&) { c.running_version = "0.2.80"; },
       Kind::up_to_date, "Up to date."},
      {"same version",
       [](test::Publication&, UpdateCheckConfig& c, const std::string&) { c.running_version = "0.2.79"; },
       Kind::up_to_date, "Up to date."},
      {"wrong channel",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) { p.manifest.channel = "beta"; },
       Kind::failed, "The update manifest's channel does not match its GitHub release."},
      {"prerelease while prereleases are off",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         p.prerelease = true;
         p.manifest.channel = "beta";
       },
       Kind::up_to_date, "Up to date."},
      {"installer on another host",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         p.manifest.url = "https://elsewhere.invalid/v0.2.79/Quillmark_0.2.79_x64-setup.exe";
       },
       Kind::failed, "The update manifest points somewhere other than the version's R2 object."},
      {"installer over http",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         p.manifest.url.replace(0, 5, "http");
       },
       Kind::failed, "The update manifest points somewhere other than the version's R2 object."},
      {"size mismatch",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) { p.manifest.size += 1; },
       Kind::failed, "The download is 1048576 bytes, not the 1048577 the manifest lists."},
      {"digest mismatch",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         p.manifest.sha256 = sha256_hex("something else");
       },
       Kind::failed, "The download's SHA-256 does not match the update manifest."},
      {"truncated body", base_at("/truncated/500000?of=1048576&x="), Kind::failed,
       "The download failed: ", kNoTlsCloseUnderWine},
      {"body over the cap", base_at("/endless?x="), Kind::failed,
       "The download is larger than the 1048576 bytes allowed."},
      {"redirect to http", base_at("/redirect-http?to=/x&y="), Kind::failed,
       "The download failed: refused a redirect from https to another scheme"},
      {"more than five redirects", base_at("/redirect/6?to=%2Fv0.2.79%2FQuillmark_0.2.79_x64-setup.exe&x="),
       Kind::failed, "The download failed: more than 5 redirects"},
      {"manifest not on the release page",
       [](test::Publication& p, UpdateCheckConfig& c, const std::string&) {
         c.download_prefix = "https://127.0.0.1:1/dl/";
         (void)p;
       },
       Kind::failed, "The release manifest is not on the project's release page."},
      {"manifest of 65537 bytes",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         s_key->sign(p.manifest);
         p.sign = false;
         std::string text = "{\"pad\":\"\"," + manifest_json(p.manifest).substr(1);
         text.insert(8, std::string(65537 - text.size(), ' '));
         p.manifest_text = text;
       },
       Kind::failed, "The download is larger than the 65536 bytes allowed."},
      {"schema 2",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) { p.manifest.schema = 2; },
       Kind::failed, "The update manifest uses schema 2; this build understands schema 1."},
      {"overlong unreadable version",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         p.manifest.version = std::string(5000, '9');
       },
       Kind::failed, "The update manifest names an unreadable version: 9999"},
      {"size too small to be plausible",
       [](test::Publication& p, UpdateCheckConfig&, const std::string&) {
         p.manifest.size = 1048575;
       },
       Kind::failed, "The update manifest's installer size is not plausible: 1048575"},
  };
  for (const TamperRow& row : rows) {
    if (row.left_out_under_wine && test::running_under_wine()) {
      std::cout << "left out under Wine: " << row.name << " (" << row.left_out_under_wine << ")\n";
      continue;
    }
    SetUp();
    test::Publication p = prepare();
    UpdateCheckConfig c = config();
    row.change(p, c, s_store->origin());
    publish(p);
    UpdateCheckOutcome outcome = check_for_update(c);
    EXPECT_EQ(outcome.kind, row.kind) << row.name << ": " << outcome.failure;
    if (row.kind == Kind::failed) {
      EXPECT_THAT(outcome.failure, StartsWith(row.text)) << row.name;
    } else {
      EXPECT_EQ(update_state_snapshot().message, row.text) << row.name;
    }
    EXPECT_LT(outcome.failure.size(), 500u) << row.name;
    EXPECT_FALSE(outcome.staged) << row.name;
    EXPECT_THAT(staged_files(), IsEmpty()) << row.name;
    EXPECT_FALSE(UPDATE_CHECK_RUNNING.load()) << row.name;
  }
}

TEST_F(UpdateCheck, FiveRedirectsAreFollowed) {
  test::Publication p = prepare();
  UpdateCheckConfig c = config();
  c.object_base = s_store->origin() + "/redirect/5?to=%2Fv0.2.79%2FQuillmark_0.2.79_x64-setup.exe&x=";
  p.manifest.url = expected_installer_url(*parse_semver("0.2.79"), c.object_base);
  publish(p);
  UpdateCheckOutcome outcome = check_for_update(c);
  EXPECT_EQ(outcome.kind, Kind::staged) << outcome.failure;
}

TEST_F(UpdateCheck, CandidateChoice) {
  const auto release = [](const std::string& tag, bool manifest, bool prerelease = false) {
    OrderedJson assets = OrderedJson::array();
    if (manifest) {
      assets.push_back({{"name", "release.json"}, {"browser_download_url", manifest_url(tag)}});
    }
    assets.push_back({{"name", "Quillmark_x_x64-setup.exe"}, {"browser_download_url", "u"}});
    return OrderedJson{{"tag_name", tag}, {"prerelease", prerelease}, {"assets", assets}};
  };
  // The newest release carries no manifest: the older one with a manifest is taken.
  test::Publication p = prepare();
  p.release_list = OrderedJson::array({release("v0.3.0", false), release("0.2.79", true),
                                       release("v0.2.79", true), release("v0.2.70", true)})
                       .dump();
  publish(p);
  test::write_file(s_host->root() / "dl" / "0.2.79" / "release.json", p.manifest_text);
  UpdateCheckOutcome outcome = check_for_update(config());
  EXPECT_EQ(outcome.kind, Kind::staged) << outcome.failure;
  // "0.2.79" came first, so its manifest address was fetched.
  EXPECT_EQ(requests_to(*s_host, "/dl/0.2.79/"), 1u);

  // A first candidate whose tag is no version is never replaced.
  SetUp();
  p = prepare();
  p.release_list =
      OrderedJson::array({release("nightly", true), release("v0.2.79", true)}).dump();
  publish(p);
  EXPECT_EQ(check_for_update(config()).kind, Kind::up_to_date);
  EXPECT_EQ(update_state_snapshot().message, "Up to date.");
  EXPECT_EQ(requests_to(*s_host, "/dl/"), 0u);

  // With prereleases on, a beta release is taken.
  SetUp();
  m_prereleases = true;
  p = prepare("0.2.80-beta.1");
  p.prerelease = true;
  p.manifest.channel = "beta";
  p.manifest.policy = Policy::optional;
  publish(p);
  outcome = check_for_update(config());
  ASSERT_EQ(outcome.kind, Kind::staged) << outcome.failure;
  EXPECT_EQ(update_state_snapshot().message,
            "0.2.80-beta.1 is available \u2014 install it from Settings.");
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsBusy) {
  test::Publication p = prepare();
  publish(p);
  UpdateCheckConfig c = config();
  c.release_list_url = s_host->url("/wait/list?then=/releases");
  UpdateCheckOutcome first;
  std::thread running([&] { first = check_for_update(c); });
  for (int i = 0; i < 400 && requests_to(*s_host, "/wait/") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(UPDATE_CHECK_RUNNING.load());
  const StagedUpdate kept{"0.2.70", "/x", Policy::optional, 1, "aa"};
  store_staged_update(kept);
  EXPECT_EQ(check_for_update(config()).kind, Kind::busy);
  EXPECT_EQ(update_state_snapshot().message, "Checking\u2026");
  EXPECT_EQ(staged_update_snapshot(), kept);
  test::write_file(s_host->root() / "list.go", "");
  running.join();
  EXPECT_EQ(first.kind, Kind::staged) << first.failure;
  EXPECT_FALSE(UPDATE_CHECK_RUNNING.load());
}

TEST_F(UpdateCheck, ReleaseListFaults) {
  UpdateCheckConfig c = config();
  c.release_list_url = "";
  EXPECT_THAT(check_for_update(c).failure, StartsWith("The release check failed: "));
  c = config();
  c.release_list_url = s_host->url("/status/404");
  EXPECT_EQ(check_for_update(c).failure, "The release check failed: the server answered with status 404");
  test::write_file(s_host->root() / "releases", R"([{"tag_name":"v9.0.0"},{"draft":true}])");
  UpdateCheckOutcome bad = check_for_update(config());
  EXPECT_THAT(bad.failure, StartsWith("The release list was not readable: missing field `tag_name` at line 1"));
  test::write_file(s_host->root() / "releases", "[]");
  EXPECT_EQ(check_for_update(config()).kind, Kind::up_to_date);
  EXPECT_EQ(update_state_snapshot().message, "Up to date.");
}

TEST_F(UpdateCheck, DownloadReusesReplacesAndKeepsEarlierFiles) {
  test::Publication p = prepare();
  publish(p);
  const auto target = m_update_dir / installer_file_name("0.2.79");
  FetchOptions fetch{s_ca->ca_file()};

  // Right length, other content: fetched again and replaced.
  test::write_file(target, std::string(p.installer.size(), 'z'));
  ASSERT_TRUE(download_installer(p.manifest, m_update_dir, fetch));
  EXPECT_EQ(test::read_file(target), p.installer);
  EXPECT_EQ(s_store->requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(part_file_of(target)));

  // A digest in upper case matches; the file is reused without a request.
  s_store->clear_requests();
  Manifest upper = p.manifest;
  for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(download_installer(upper, m_update_dir, fetch));
  EXPECT_THAT(s_store->requests(), IsEmpty());

  // A failed download leaves the earlier file as it was.
  Manifest wrong = p.manifest;
  wrong.sha256 = sha256_hex("x");
  EXPECT_EQ(download_installer(wrong, m_update_dir, fetch).message(),
            "The download's SHA-256 does not match the update manifest.");
  EXPECT_EQ(test::read_file(target), p.installer);

  // A one-byte body is no program; a 404 is a failed download.
  test::write_file(s_store->root() / "m", "M");
  Manifest tiny = p.manifest;
  tiny.version = "0.0.1";
  tiny.url = s_store->url("/m");
  EXPECT_EQ(download_installer(tiny, m_update_dir, fetch).message(), "The download is not a program.");
  tiny.url = s_store->url("/missing");
  EXPECT_THAT(download_installer(tiny, m_update_dir, fetch).message(), StartsWith("The download failed: "));

  // A folder at the target: the rename fails with the system's text, the part file stays.
  Manifest blocked = p.manifest;
  blocked.version = "0.2.90";
  std::filesystem::create_directories(m_update_dir / installer_file_name("0.2.90") / "x");
  auto r = download_installer(blocked, m_update_dir, fetch);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.message(), ::testing::HasSubstr("(os error "));
  EXPECT_TRUE(std::filesystem::is_regular_file(m_update_dir / "Quillmark_0.2.90_x64-setup.part"));
}

TEST_F(UpdateCheck, EndlessBodyStopsAtTheCap) {
  HttpRequest request;
  request.url = s_store->url("/endless");
  request.max_body_bytes = 65536;
  request.test_ca_file = s_ca->ca_file();
  uint64_t most = 0;
  request.on_body_progress = [&](uint64_t received) { most = std::max(most, received); };
  HttpResult r = http_send(request);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.failure().body_too_large);
  EXPECT_LE(most, 65537u);
  EXPECT_EQ(http_get_limited(s_store->url("/endless"), 65536, {s_ca->ca_file()}).message(),
            "The download is larger than the 65536 bytes allowed.");
}

// True when the text holds a control character (C0, DEL or C1), a line or
// paragraph separator or a bidirectional embedding, override or isolate.
bool has_control_char(const std::string& text) {
  for (const char* c : {"\u2028", "\u2029", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                        "\u2066", "\u2067", "\u2068", "\u2069"}) {
    if (text.find(c) != std::string::npos) return true;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// A forged second line, as a hostile manifest would print it.
const std::string kForged = "\n\x1b[2Kupdate: 0.2.78 -> 9.9.9 (staged)";

// Unsigned manifest texts reach the failure sentence, which becomes the
// status message and the line of --check-update: their control characters
// are replaced, so the sentence stays one line without escapes.
TEST_F(UpdateCheck, ManifestTextsReachTheMessageWithoutControlCharacters) {
  struct Row {
    const char* name;
    std::function<void(test::Publication&)> change;
    std::string start;
  };
  const Row rows[] = {
      {"key id",
       [](test::Publication& p) {
         s_key->sign(p.manifest);
         p.sign = false;
         p.manifest.signature.key = "2099-01" + kForged;
       },
       "The update manifest is signed by an unknown key: 2099-01\uFFFD\uFFFD[2Kupdate: 0.2.78"},
      {"version", [](test::Publication& p) { p.manifest.version = "0.2.79\r" + kForged; },
       "The update manifest names an unreadable version: 0.2.79\uFFFD\uFFFD\uFFFD[2K"},
      {"version split by a line separator",
       [](test::Publication& p) {
         p.manifest.version = "0.2.79\u2028update: 0.2.78 -> 9.9.9 (staged)\u2029\u202Ex\u2066";
       },
       "The update manifest names an unreadable version: 0.2.79\uFFFDupdate: 0.2.78 -> "
       "9.9.9 (staged)\uFFFD\uFFFDx\uFFFD"},
      {"channel", [](test::Publication& p) { p.manifest.channel = "stable\t\x7f" + kForged; },
       "The update manifest names an unknown channel: stable\uFFFD\uFFFD\uFFFD\uFFFD[2K"},
      {"deadline", [](test::Publication& p) { p.manifest.deadline = "2026-12-01" + kForged; },
       "The update manifest's deadline is not RFC 3339: 2026-12-01\uFFFD\uFFFD[2K"},
      {"minimum version",
       [](test::Publication& p) { p.manifest.minSupportedVersion = "0.1.0\xC2\x9B" "2K" + kForged; },
       "The update manifest's minimum version is unreadable: 0.1.0\uFFFD2K\uFFFD\uFFFD[2K"},
      {"policy read by the reader",
       [](test::Publication& p) {
         s_key->sign(p.manifest);
         p.sign = false;
         p.manifest_text = manifest_json(p.manifest);
         const std::string policy = R"("policy": "recommended")";
         p.manifest_text.replace(p.manifest_text.find(policy), policy.size(),
                                 R"x("policy": "Required\n\u001b[2Kupdate: 0.2.78 -> 9.9.9 (staged)")x");
       },
       "The update manifest was not readable: unknown variant `Required\uFFFD\uFFFD[2Kupdate"},
  };
  for (const Row& row : rows) {
    SetUp();
    test::Publication p = prepare();
    row.change(p);
    publish(p);
    update_check_once([this] { return check_for_update(config()); });
    const std::string message = update_state_snapshot().message;
    EXPECT_THAT(message, StartsWith(row.start)) << row.name << ": " << message;
    EXPECT_FALSE(has_control_char(message)) << row.name << ": " << message;
    EXPECT_THAT(staged_files(), IsEmpty()) << row.name;
  }
}

// The release page's prefix holds only when the address cannot climb out of
// it: a "." or ".." segment, plain or percent-encoded, is refused before
// anything is fetched. Dots in a query or inside a name are no segment.
TEST_F(UpdateCheck, ManifestAddressWithDotSegmentsIsRefused) {
  const struct {
    const char* path;  // below /dl/
    bool refused;
  } rows[] = {
      {"v0.2.79/../../release.json", true},
      {"v0.2.79/../v0.2.79/release.json", true},
      {"./v0.2.79/release.json", true},
      {"v0.2.79/%2e%2e/%2E%2E/release.json", true},
      {"v0.2.79/.%2e/%2E./release.json", true},
      {"%2e/v0.2.79/release.json", true},
      {"v0.2.79/..", true},
      {"v0.2.79/release.json?from=/../x", false},
      {"v0.2.79/..release.json/../release.json", true},
      {"v0.2.79/.../release.json", false},
  };
  for (const auto& row : rows) {
#ifdef _WIN32
    // Windows drops the dots at the end of a name: no folder "..." can hold
    // the manifest there.
    if (std::string(row.path).find("/.../") != std::string::npos) continue;
#endif
    SetUp();
    test::Publication p = prepare();
    publish(p);
    // A manifest that verifies also stands where the dot segments lead.
    test::write_file(s_host->root() / "release.json", p.manifest_text);
    test::write_file(s_host->root() / "dl" / "v0.2.79" / "..." / "release.json", p.manifest_text);
    const std::string url = s_host->url("/dl/") + row.path;
    test::write_file(s_host->root() / "releases",
                     R"([{"tag_name":"v0.2.79","assets":[{"name":"release.json","browser_download_url":")" +
                         url + R"("}]}])");
    s_host->clear_requests();
    UpdateCheckOutcome outcome = check_for_update(config());
    if (row.refused) {
      EXPECT_EQ(outcome.failure, "The release manifest is not on the project's release page.")
          << row.path;
      EXPECT_EQ(s_host->requests().size(), 1u) << row.path;  // the release list only
      EXPECT_THAT(s_store->requests(), IsEmpty()) << row.path;
    } else {
      EXPECT_EQ(outcome.kind, Kind::staged) << row.path << ": " << outcome.failure;
    }
  }
}

#ifndef _WIN32
// A pipe at the installer's name in the update folder is no earlier download:
// the check does not wait on it, downloads the installer and puts it there.
TEST_F(UpdateCheck, APipeAtTheInstallerNameIsReplacedNotWaitedOn) {
  test::Publication p = prepare();
  publish(p);
  const auto target = m_update_dir / installer_file_name("0.2.79");
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  UpdateCheckOutcome outcome = check_for_update(config());
  ASSERT_EQ(outcome.kind, Kind::staged) << outcome.failure;
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
  EXPECT_EQ(test::read_file(target), p.installer);
}
#endif

TEST(InstallerAddress, BaseFromEnvironment) {
  const SemVer v = *parse_semver("0.2.79");
  EXPECT_EQ(expected_installer_url(v, "https://obj/"),
            "https://obj/v0.2.79/Quillmark_0.2.79_x64-setup.exe");
  EXPECT_EQ(expected_installer_url(v, "http://127.0.0.1:9/r2"),
            "http://127.0.0.1:9/r2v0.2.79/Quillmark_0.2.79_x64-setup.exe");
  test::unset_env("QUILLMARK_UPDATE_API");
  test::set_env("QUILLMARK_UPDATE_R2", "http://r2/");
  EXPECT_EQ(object_base_from_env(), built_in_object_base());
  test::set_env("QUILLMARK_UPDATE_API", "");
  EXPECT_EQ(object_base_from_env(), "http://r2/");
  test::unset_env("QUILLMARK_UPDATE_API");
  test::unset_env("QUILLMARK_UPDATE_R2");
  EXPECT_EQ(part_file_of("/d/Quillmark_1.4.0_x64-setup.exe"), "/d/Quillmark_1.4.0_x64-setup.part");
}

}  // namespace
}  // namespace qm::update

namespace qm::update {
namespace {

using ::testing::ElementsAre;

class UpdateCliCheck : public test::UpdateServers {};

TEST_F(UpdateCliCheck, CommandLineCheckPrintsTheStagedLine) {
  test::Publication p = prepare();
  p.manifest.policy = Policy::required;
  publish(p);
  std::ostringstream out;
  const auto code = run_update_cli(
      {"Quillmark", "--check-update"}, out, [] { return true; },
      [this] { return check_for_update(config()); }, "0.2.78");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.str(), "update: 0.2.78 -> 0.2.79 (staged)\n");
  EXPECT_FALSE(staged_update_snapshot());
  EXPECT_THAT(staged_files(), ElementsAre("Quillmark_0.2.79_x64-setup.exe"));
}


// A key id holding a line feed and an escape prints no second, forged line.
TEST_F(UpdateCliCheck, AForgedLineInTheManifestStaysInTheOneLine) {
  test::Publication p = prepare();
  s_key->sign(p.manifest);
  p.sign = false;
  p.manifest.signature.key = "2099-01\n\x1b[2Kupdate: 0.2.78 -> 9.9.9 (staged)";
  publish(p);
  std::ostringstream out;
  run_update_cli({"Quillmark", "--check-update"}, out, [] { return true; },
                 [this] { return check_for_update(config()); }, "0.2.78");
  EXPECT_EQ(out.str(),
            "update: failed: The update manifest is signed by an unknown key: "
            "2099-01\uFFFD\uFFFD[2Kupdate: 0.2.78 -> 9.9.9 (staged)\n");
}

}  // namespace
}  // namespace qm::update
