#include "account/account_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "account/account_env.h"
#include "account/token.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "test_support/env.h"
#include "test_support/service_fixture.h"

namespace qm::account {
namespace {

constexpr const char* kToken = "tok-bridge-98765";

// The account commands behind the real bridge, as a page in the settings
// window calls them. Answers may arrive later, from another thread.
class AccountBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    env.reset();
    ASSERT_TRUE(service.ok());
    test::set_env("QUILLMARK_API_BASE", service.base());
    register_account_commands(commands, {.timeout = std::chrono::seconds(2)});
  }
  // Sends one call; returns the messages sent back by the time the bridge returned.
  size_t call(uint64_t id, const std::string& cmd, const std::string& args = "{}") {
    const std::string text =
        R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
    shell::handle_page_message(text, {true, "settings"}, commands, shell_functions, permissions,
                               [this](std::string m) {
                                 std::lock_guard<std::mutex> g(lock);
                                 sent.push_back(std::move(m));
                                 arrived.notify_all();
                               });
    std::lock_guard<std::mutex> g(lock);
    return sent.size();
  }
  std::string answer(size_t index) {
    std::unique_lock<std::mutex> g(lock);
    arrived.wait_for(g, std::chrono::seconds(20), [&] { return sent.size() > index; });
    return sent.size() > index ? sent[index] : "no answer";
  }
  std::string all() {
    std::lock_guard<std::mutex> g(lock);
    std::string out;
    for (const auto& m : sent) out += m + "\n";
    return out;
  }

  const test::AccountEnv& env = test::AccountEnv::get();
  test::TempDir t;
  test::ServiceFixture service{t.path() / "service"};
  shell::CommandTable commands, shell_functions;
  shell::PermissionSet permissions;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> sent;
};

TEST_F(AccountBridge, SaveStatusCheckAndClear) {
  const std::string base = service.base();
  service.answer("/v1/me", nlohmann::json::array(
                               {{{"status", 200}, {"body", R"({"email":"player@example.org"})"}},
                                401}));
  testing::internal::CaptureStderr();
  call(1, "api_status");
  EXPECT_EQ(answer(0), R"({"kind":"reply","id":1,"ok":true,"value":{"baseUrl":")" + base +
                           R"(","hasToken":false,"tokenTail":null}})");
  call(2, "api_save_token", std::string(R"({"token":"  )") + kToken + R"(  "})");
  EXPECT_EQ(answer(1), R"({"kind":"reply","id":2,"ok":true,"value":null})");
  call(3, "api_status");
  EXPECT_EQ(answer(2), R"({"kind":"reply","id":3,"ok":true,"value":{"baseUrl":")" + base +
                           R"(","hasToken":true,"tokenTail":"8765"}})");
  call(4, "api_check");
  EXPECT_EQ(answer(3), R"({"kind":"reply","id":4,"ok":true,"value":{"baseUrl":")" + base +
                           R"(","hasToken":true,"tokenTail":"8765","email":"player@example.org"}})");
  call(5, "api_check");
  EXPECT_EQ(answer(4), R"({"kind":"reply","id":5,"ok":false,"error":"the token is invalid or revoked"})");
  call(6, "api_save_token", R"({"token":"   "})");
  EXPECT_EQ(answer(5), R"({"kind":"reply","id":6,"ok":false,"error":"a token is required"})");
  call(7, "api_save_token", "{}");
  EXPECT_EQ(answer(6), R"({"kind":"reply","id":7,"ok":false,"error":"invalid args `token` for command `api_save_token`: command api_save_token missing required key token"})");
  call(8, "api_clear_token");
  EXPECT_EQ(answer(7), R"({"kind":"reply","id":8,"ok":true,"value":null})");
  call(9, "api_check");
  EXPECT_EQ(answer(8), R"({"kind":"reply","id":9,"ok":false,"error":"no token saved yet"})");
  const std::string err = testing::internal::GetCapturedStderr();

  // Only the tail ever left the host.
  const std::string out = all() + err;
  EXPECT_EQ(out.find(kToken), std::string::npos) << out;
  EXPECT_EQ(out.find("98765"), std::string::npos) << out;
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.value("authorization", ""), std::string("Bearer ") + kToken);
}

TEST_F(AccountBridge, CheckDoesNotHoldTheCommandThread) {
  service.answer("/v1/me", nlohmann::json::array({"stall"}));
  ASSERT_TRUE(save_token(kToken));
  // The bridge returns at once; the answer comes when the request times out.
  EXPECT_EQ(call(1, "api_check"), 0u);
  call(2, "api_status");
  EXPECT_EQ(answer(0).rfind(R"({"kind":"reply","id":2,"ok":true)", 0), 0u);
  const std::string late = answer(1);
  EXPECT_EQ(late.rfind(R"({"kind":"reply","id":1,"ok":false,"error":"could not reach )" +
                           service.base() + ": ",
                       0),
            0u)
      << late;
}

}  // namespace
}  // namespace qm::account
