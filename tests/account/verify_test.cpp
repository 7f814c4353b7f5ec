#include "account/verify.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "account/account_env.h"
#include "account/token.h"
#include "common/json_reader.h"
#include "test_support/files.h"
#include "test_support/env.h"
#include "test_support/service_fixture.h"
#include "test_support/wine.h"

namespace qm::account {
namespace {

constexpr const char* kToken = "tok-12345-verify";

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
#ifdef _WIN32
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int size = 0;
#else
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  socklen_t size = 0;
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  size = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
#ifdef _WIN32
  ::closesocket(fd);
  WSACleanup();
#else
  ::close(fd);
#endif
  return ntohs(addr.sin_port);
}

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    env.reset();
    ASSERT_TRUE(service.ok());
    test::set_env("QUILLMARK_API_BASE", (service.base() + "/"));
    ASSERT_TRUE(save_token(std::string("  ") + kToken));
  }
  std::string outcome() {
    Result<std::string> r = verify_token({.timeout = std::chrono::seconds(5)});
    return r ? "email " + *r : "error " + r.message();
  }
  const test::AccountEnv& env = test::AccountEnv::get();
  test::TempDir t;
  test::ServiceFixture service{t.path() / "service"};
};

TEST_F(Verify, AnswersOfTheService) {
  struct Case {
    nlohmann::json answer;
    std::string outcome;
  };
  const Case cases[] = {
      {{{"status", 200}, {"body", R"({"email":"player@example.org","id":"u-1"})"}},
       "email player@example.org"},
      {{{"status", 200}, {"body", "{}"}}, "error the service answered with something unexpected"},
      {{{"status", 200}, {"body", R"({"email":7})"}},
       "error the service answered with something unexpected"},
      {{{"status", 200}, {"body", "not json"}},
       "error the service answered with something unexpected"},
      {{{"status", 200}, {"body", R"({"email":"a@b"} [])"}},
       "error the service answered with something unexpected"},
      {401, "error the token is invalid or revoked"},
      {403, "error the service answered HTTP 403"},
      {500, "error the service answered HTTP 500"},
      // An interim answer is none, however its status line is written.
      {{{"raw", "HTTP/1.1  100 Continue\r\n\r\nHTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}},
       "error the service answered HTTP 500"},
      {{{"raw", "http/1.1 100 Continue\r\n\r\nHTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n"}},
       "no answer"},
      {{{"raw", "HTTP/1.1  102 Processing\r\n\r\n"}}, "no answer"},
      {{{"raw", "HTTP/1.1  100 Continue\r\n\r\n"}}, "no answer"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    // Answers are counted per path: the earlier cases' places are filled.
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < seen; ++i) list.push_back(200);
    list.push_back(c.answer);
    service.answer("/v1/me", list);
    const std::string got = outcome();
    if (c.outcome == "no answer") {
      EXPECT_EQ(got.rfind("error could not reach " + service.base() + ": ", 0), 0u)
          << c.answer.dump() << ": " << got;
    } else {
      EXPECT_EQ(got, c.outcome) << c.answer.dump();
    }
    ++seen;
  }
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), seen);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/v1/me");
    EXPECT_EQ(r.headers.value("authorization", ""), std::string("Bearer ") + kToken);
    EXPECT_EQ(r.headers.value("accept", ""), "application/json");
  }
}

TEST_F(Verify, ARedirectArrivesWithoutTheToken) {
  service.answer("/v1/me", nlohmann::json::array(
                               {{{"status", 302}, {"headers", {{"Location", "/v1/me2"}}}}}));
  service.answer("/v1/me2", nlohmann::json::array(
                                {{{"status", 200}, {"body", R"({"email":"moved@example.org"})"}}}));
  EXPECT_EQ(outcome(), "email moved@example.org");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.value("authorization", ""), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[1].path, "/v1/me2");
  EXPECT_FALSE(requests[1].headers.contains("authorization"));
  EXPECT_EQ(requests[1].headers.value("accept", ""), "application/json");
}

// A redirect is followed as soon as its head is in, so a body that never
// ends does not keep the check from its target.
TEST_F(Verify, ARedirectWhoseBodyNeverEndsIsFollowed) {
  service.answer("/v1/me", nlohmann::json::array({{{"status", 307},
                                                   {"headers", {{"Location", "/v1/me2"}}},
                                                   {"endless", true}}}));
  service.answer("/v1/me2", nlohmann::json::array(
                                {{{"status", 200}, {"body", R"({"email":"moved@example.org"})"}}}));
  EXPECT_EQ(outcome(), "email moved@example.org");
  ASSERT_EQ(service.requests().size(), 2u);
}

TEST_F(Verify, NoRequestWithoutATokenOrToAPlainAddressElsewhere) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  test::set_env("QUILLMARK_API_BASE", base);
  const std::string reached = outcome();
  EXPECT_EQ(reached.rfind("error could not reach " + base + ": ", 0), 0u) << reached;
  EXPECT_GT(reached.size(), ("error could not reach " + base + ": ").size());

  test::set_env("QUILLMARK_API_BASE", "http://api.example.invalid");
  EXPECT_EQ(outcome(), "error the service address http://api.example.invalid does not use https");

  test::set_env("QUILLMARK_API_BASE", service.base());
  ASSERT_TRUE(clear_token());
  EXPECT_EQ(outcome(), "error no token saved yet");
  EXPECT_TRUE(service.requests().empty());
}

// A stored value that is, or begins like, a sealed token is opened or is no
// token at all: never sent, never shown, as if it were a plain one. Here with
// this system's own sealed form and the data-protection service's.
TEST_F(Verify, ADamagedSealedTokenIsNeverSentOrShown) {
  // A sealed text with a "+" or "/" in it, so that its URL-safe spelling
  // differs (each save seals under a new nonce).
  std::string sealed;
  for (int i = 0; i < 64 && sealed.find_first_of("+/") == std::string::npos; ++i) {
    ASSERT_TRUE(save_token(kToken));
    const auto member = parse_json_strict(test::read_file(env.prefs()));
    ASSERT_TRUE(member);
    sealed = (*member)["token"].get<std::string>();
  }
  ASSERT_GT(sealed.size(), 40u);
  ASSERT_NE(sealed.find_first_of("+/"), std::string::npos);
  const auto spoilt = [](std::string text, size_t at) {
    text[at] = '*';
    return text;
  };
  const auto url_safe = [](std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
  };
  // Another base64 character in place of one, or none there.
  const auto changed = [](std::string text, size_t at) {
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
  };
  const auto lost = [](std::string text, size_t at) { return text.erase(at, 1); };
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string bom = "\xEF\xBB\xBF", zwsp = "\xE2\x80\x8B";
  const std::string lrm = "\xE2\x80\x8E", shy = "\xC2\xAD";
  const std::string windows = "AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA";
  const std::string damaged[] = {
      sealed.substr(0, sealed.size() - 1),
      sealed.substr(0, sealed.size() - 5),
      " " + sealed.substr(0, sealed.size() - 1) + "\n",
      sealed + "A",
      sealed + " x",
      spoilt(sealed, 30),
      spoilt(sealed, 5),
      sealed.substr(0, 12),
      sealed.substr(0, 7),
      sealed.substr(0, 4),
      url_safe(sealed),
      bom + sealed.substr(0, sealed.size() - 1),
      "\"" + sealed.substr(0, 6) + "\"",
      windows.substr(0, windows.size() - 1),
      "\t" + windows + "==",
      spoilt(windows, 5),
      windows.substr(0, 6),
      url_safe(windows),
      zwsp + windows,
      "'" + windows + "'",
      // A changed or lost character of the mark, the value in small
      // letters, cut to three characters, and the wrappings of a copied
      // header or an invisible character around what is left of one.
      changed(sealed, 1),
      changed(sealed, 4),
      lost(sealed, 0),
      lost(sealed, 3),
      lower(sealed),
      sealed.substr(0, 3),
      "Bearer " + sealed.substr(0, sealed.size() - 1),
      lrm + sealed.substr(0, sealed.size() - 2),
      shy + sealed.substr(0, 10),
      lower(windows),
      windows.substr(0, 3),
  };
  for (const std::string& value : damaged) {
    SCOPED_TRACE(value);
    test::write_file(env.prefs(), nlohmann::json{{"v", 1}, {"token", value}}.dump());
    EXPECT_EQ(saved_token(), std::nullopt);
    EXPECT_EQ(token_tail(), std::nullopt);
    EXPECT_EQ(outcome(), "error no token saved yet");
  }
  EXPECT_TRUE(service.requests().empty());

  // A whole sealed token wrapped in white space, a byte-order mark, a
  // zero-width space or quotes is opened; plain tokens, short ones and ones
  // that happen to be base64 included, are still read as themselves.
  service.answer("/v1/me", nlohmann::json::array(
                               {{{"status", 200}, {"body", R"({"email":"player@example.org"})"}}}));
  const std::pair<std::string, std::string> working[] = {
      {" " + sealed + "\r\n", kToken},
      {bom + sealed, kToken},
      {zwsp + sealed, kToken},
      {"\"" + sealed + "\"", kToken},
      {"Bearer " + sealed, kToken},
      {lrm + sealed, kToken},
      {shy + sealed, kToken},
      {"plain-token-9876", "plain-token-9876"},
      {"tok_8f3Kq2ZpW9xLmN4vB7rT1yHs6dJ0cA5e", "tok_8f3Kq2ZpW9xLmN4vB7rT1yHs6dJ0cA5e"},
      {"AQ", "AQ"},
      {"abcd1234", "abcd1234"},
  };
  for (const auto& [value, token] : working) {
    SCOPED_TRACE(value);
    test::write_file(env.prefs(), nlohmann::json{{"v", 1}, {"token", value}}.dump());
    EXPECT_EQ(token_tail(), tail_of(token));
    EXPECT_EQ(outcome(), "email player@example.org");
  }
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), std::size(working));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].headers.value("authorization", ""), "Bearer " + working[i].second);
  }
}

TEST_F(Verify, TheCheckAtStartWritesOneLineWithoutTheToken) {
  service.answer("/v1/me", nlohmann::json::array(
                               {{{"status", 200}, {"body", R"({"email":"player@example.org"})"}},
                                401}));
  testing::internal::CaptureStderr();
  token_check_worker();
  token_check_worker();
  ASSERT_TRUE(clear_token());
  token_check_worker();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[sync] token verified for player@example.org\n"
            "[sync] the saved token was refused: the token is invalid or revoked\n");
  EXPECT_EQ(err.find("12345"), std::string::npos);
  EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
}  // namespace qm::account

namespace qm::account {
namespace {

TEST(VerifyTls, OverHttpsTheServiceMustBeTrustedAndNeverRedirectsToHttp) {
  test::AccountEnv::get().reset();
  test::TempDir t;
  const test::TestCertificates certs = test::make_test_certificates(t.path() / "certs");
  ASSERT_TRUE(certs.ok);
  test::ServiceFixture secure(t.path() / "secure", certs.cert, certs.key);
  test::ServiceFixture plain(t.path() / "plain");
  ASSERT_TRUE(secure.ok() && plain.ok());
  const std::string base = secure.base("https");
  test::set_env("QUILLMARK_API_BASE", base);
  ASSERT_TRUE(save_token(kToken));

  secure.answer("/v1/me",
                nlohmann::json::array(
                    {{{"status", 200}, {"body", R"({"email":"tls@example.org"})"}},
                     {{"status", 302}, {"headers", {{"Location", plain.base() + "/v1/me"}}}}}));
  const VerifyOptions trusted{.timeout = std::chrono::seconds(5), .test_ca_file = certs.ca};
  Result<std::string> email = verify_token(trusted);
  ASSERT_TRUE(email) << email.message();
  EXPECT_EQ(*email, "tls@example.org");

  Result<std::string> downgraded = verify_token(trusted);
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.message(),
            "could not reach " + base + ": refused a redirect from https to another scheme");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(secure.requests().size(), 2u);

  // The system's trust store does not know the test authority.
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine's Schannel accepts any server certificate when the system's own check "
                    "is asked for, where Windows refuses the test authority's";
  }
  Result<std::string> untrusted = verify_token({.timeout = std::chrono::seconds(5)});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.message().rfind("could not reach " + base + ": ", 0), 0u)
      << untrusted.message();
  EXPECT_EQ(secure.requests().size(), 2u);
}

}  // namespace
}  // namespace qm::account
