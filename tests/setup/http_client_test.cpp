#include "http/http_client.h"

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "setup/https_fixture.h"
#include "test_support/temp_dir.h"
#include "test_support/wine.h"

namespace qm {
namespace {

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.failure(); }
  HttpRequest request(const std::string& path) const {
    HttpRequest r;
    r.url = server.url(path);
    r.test_ca_file = server.ca_file();
    r.timeout = std::chrono::seconds(20);
    return r;
  }
  Json echo(const HttpResult& result) const {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.failure().description);
    if (!result) return Json();
    auto parsed = parse_json_strict(result.value().body);
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : Json();
  }
  test::TempDir t;
  test::HttpsFixture server{t.path()};
};

TEST_F(HttpClient, UntrustedCertificateIsRefused) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine's Schannel accepts any server certificate when the system's own check "
                    "is asked for (no CA file); Windows refuses this one";
  }
  HttpRequest r = request("/echo");
  r.test_ca_file.clear();  // the system's trust store does not know the test CA
  const HttpResult result = http_send(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.failure().status, 0);
  EXPECT_NE(result.failure().description.find("certificate"), std::string::npos)
      << result.failure().description;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, GetAndPostCarryTheCallersHeaders) {
  HttpRequest get = request("/echo");
  get.headers = {{"Authorization", "Bearer secret"}, {"X-Probe", "one"}};
  Json doc = echo(http_send(get));
  EXPECT_EQ(doc["method"], "GET");
  EXPECT_EQ(doc["headers"]["authorization"], "Bearer secret");
  EXPECT_EQ(doc["headers"]["x-probe"], "one");

  HttpRequest post = request("/echo");
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"Content-Type", "application/json"}};
  doc = echo(http_send(post));
  EXPECT_EQ(doc["method"], "POST");
  EXPECT_EQ(doc["body"], R"({"a":1})");
}

TEST_F(HttpClient, RedirectsDropAuthorizationAndStopAfterFive) {
  HttpRequest r = request("/redirect/5?to=/echo");
  r.headers = {{"Authorization", "Bearer secret"}, {"X-Probe", "kept"}};
  const Json doc = echo(http_send(r));
  EXPECT_FALSE(doc["headers"].contains("authorization"));
  EXPECT_EQ(doc["headers"]["x-probe"], "kept");
  EXPECT_EQ(server.requests().size(), 6u);

  const HttpResult six = http_send(request("/redirect/6?to=/echo"));
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.failure().description, "more than 5 redirects");

  // A GET redirected with 303 stays a GET.
  const Json seen = echo(http_send(request("/redirect/1?code=303&to=/echo")));
  EXPECT_EQ(seen["method"], "GET");
}

// A redirected POST is never taken for an answer: it goes again with its
// method and body to the same origin, and nowhere else.
TEST_F(HttpClient, RedirectedPostKeepsItsBodyAndItsOrigin) {
  const std::string other_origin = "https://localhost:" + std::to_string(server.port());
  for (const int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    const size_t before = server.requests().size();
    HttpRequest post = request("/redirect/2?code=" + std::to_string(code) + "&to=/echo");
    post.method = "POST";
    post.body = "payload \xC3\xA9\r\n";
    post.headers = {{"Authorization", "Bearer secret"}};
    const Json moved = echo(http_send(post));
    EXPECT_EQ(moved["method"], "POST");
    EXPECT_EQ(moved["body"], post.body);
    EXPECT_FALSE(moved["headers"].contains("authorization"));
    EXPECT_EQ(server.requests().size(), before + 3);

    // The same server under another host name is another origin.
    post.url = server.url("/redirect/1?code=" + std::to_string(code) + "&to=" + other_origin +
                          "/echo");
    const HttpResult away = http_send(post);
    ASSERT_FALSE(away.has_value());
    EXPECT_EQ(away.failure().status, code);
    EXPECT_EQ(away.failure().description,
              "the server answered with status " + std::to_string(code) +
                  " and a redirect of the post to another origin");
    EXPECT_EQ(server.requests().size(), before + 4);
  }
}

TEST_F(HttpClient, RedirectToPlainHttpIsRefused) {
  const HttpResult result = http_send(request("/redirect-http?to=/echo"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.failure().description, "refused a redirect from https to another scheme");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClient, ErrorStatusIsAFailureWithItsStatusAndBody) {
  const HttpResult result = http_send(request("/status/404"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.failure().status, 404);
  EXPECT_EQ(result.failure().description, "the server answered with status 404");
  EXPECT_EQ(result.failure().body, "status body");
  EXPECT_TRUE(http_send(request("/status/204")).has_value());
}

TEST_F(HttpClient, RedirectThatIsNotFollowedIsAFailure) {
  // /status/302 carries no Location.
  for (const long status : {300L, 302L, 304L}) {
    const HttpResult result = http_send(request("/status/" + std::to_string(status)));
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.failure().status, status);
    EXPECT_EQ(result.failure().description, "the server answered with status " +
                                                std::to_string(status) +
                                                " and no redirect that can be followed");
  }
}

TEST_F(HttpClient, BodyLimitAndProgress) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine's Schannel does not report the server's close_notify, so a body "
                    "without a length does not end before the time limit";
  }
  HttpRequest r = request("/size/300000");  // no Content-Length
  std::vector<uint64_t> seen;
  r.on_body_progress = [&](uint64_t n) { seen.push_back(n); };
  const HttpResult whole = http_send(r);
  ASSERT_TRUE(whole.has_value()) << whole.failure().description;
  EXPECT_EQ(whole.value().body.size(), 300000u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 300000u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  r.max_body_bytes = 100000;
  const HttpResult cut = http_send(r);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.failure().description, "the response body is larger than 100000 bytes");

  HttpRequest text = request("/size/10485761");
  const HttpResult big = http_send(text);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.failure().description, "the response body is larger than 10485760 bytes");
}

TEST_F(HttpClient, OverallTimeLimitCoversTheBody) {
  HttpRequest r = request("/stall");
  r.timeout = std::chrono::milliseconds(1500);
  const HttpResult result = http_send(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.failure().status, 0);
  EXPECT_NE(result.failure().description.find("timed out"), std::string::npos)
      << result.failure().description;
}

}  // namespace
}  // namespace qm
