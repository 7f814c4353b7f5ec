#include "account/api_prefs.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <dpapi.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <regex>

#include "account/account_env.h"
#include "account/token.h"
#include "account/verify.h"
#include "common/json_reader.h"
#include "common/path_text.h"
#include "test_support/base64.h"
#include "test_support/files.h"
#include "test_support/self_program.h"

namespace qm::account {
namespace {

#ifdef _WIN32
using test::from_base64;
using test::to_base64;

// The system's own data-protection calls, beside the program's: what one
// seals the other opens; `entropy` stands for another program's secret.
std::optional<std::string> system_unprotect(const std::string& sealed) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

std::string system_protect(const std::string& secret, const std::string& entropy) {
  DATA_BLOB in{static_cast<DWORD>(secret.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return {};
  }
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return bytes;
}
#endif

class Account : public ::testing::Test {
 protected:
  void SetUp() override { env.reset(); }
  const test::AccountEnv& env = test::AccountEnv::get();
  std::string file() const { return test::read_file(env.prefs()); }
  std::string token_member() const {
    auto doc = parse_json_strict(file());
    return doc && (*doc)["token"].is_string() ? (*doc)["token"].get<std::string>() : "";
  }
};

TEST_F(Account, SavedTokenIsSealedInTheExactFileAndReadBackTrimmed) {
  ASSERT_TRUE(save_token("  tok-12345  "));
  const std::string text = file();
  const std::regex golden("\\{\n  \"v\": 1,\n  \"baseUrl\": null,\n  \"token\": \"([A-Za-z0-9+/]+=*)\"\n\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, golden)) << text;
  EXPECT_EQ(text.find("tok-12345"), std::string::npos);
  EXPECT_EQ(text.find("12345"), std::string::npos);
  EXPECT_EQ(saved_token(), "tok-12345");
  EXPECT_EQ(serialize_api_status(current_api_status()),
            R"({"baseUrl":"https://api.quillmark.app","hasToken":true,"tokenTail":"2345"})");

#ifdef _WIN32
  // The member is the data-protection service's blob of the trimmed token,
  // with no entropy of the program's own: the system opens it for this user.
  EXPECT_EQ(system_unprotect(from_base64(m[1].str())), "tok-12345");
  EXPECT_FALSE(std::filesystem::exists(env.key_file())) << "no key file of the program's own";
#else
  // The key is the owner's alone.
  struct stat st {};
  ASSERT_EQ(::lstat(env.key_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::lstat(env.key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  // A second save of the same token seals it afresh (a new nonce).
  const std::string first = m[1];
  ASSERT_TRUE(save_token("tok-12345"));
  EXPECT_NE(token_member(), first);
  EXPECT_EQ(saved_token(), "tok-12345");
}

TEST_F(Account, ClearKeepsTheAddressAndABlankSaveChangesNothing) {
  test::write_file(env.prefs(), R"({"v":1,"baseUrl":"https://svc.example","token":"plain-tok"})");
  EXPECT_EQ(saved_token(), "plain-tok");

  const Status blank = save_token(" \t\u3000 ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.message(), "a token is required");
  EXPECT_EQ(file(), R"({"v":1,"baseUrl":"https://svc.example","token":"plain-tok"})");

  ASSERT_TRUE(save_token("ab"));  // the plain token is replaced by the sealed form
  EXPECT_NE(token_member(), "ab");
  EXPECT_EQ(token_tail(), "ab");
  ASSERT_TRUE(clear_token());
  EXPECT_EQ(file(), "{\n  \"v\": 1,\n  \"baseUrl\": \"https://svc.example\",\n  \"token\": null\n}");
  EXPECT_EQ(serialize_api_status(current_api_status()),
            R"({"baseUrl":"https://svc.example","hasToken":false,"tokenTail":null})");
  ASSERT_TRUE(clear_token());  // clearing again still writes the file
  EXPECT_EQ(file(), "{\n  \"v\": 1,\n  \"baseUrl\": \"https://svc.example\",\n  \"token\": null\n}");
}

TEST_F(Account, ReadingRules) {
  struct Case {
    const char* text;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {R"({"v":1,"token":"plain-tok"})", "plain-tok"},
      {R"({"v":1,"token":"  plain-tok \n"})", "plain-tok"},
      {R"({"v":1,"baseUrl":null,"token":"t","extra":[1,2]})", "t"},
      {R"({"v":2,"token":"plain-tok"})", std::nullopt},
      {R"({"token":"plain-tok"})", std::nullopt},  // no version is version 0
      {R"({"v":1,"token":"   "})", std::nullopt},
      {R"({"v":1,"token":""})", std::nullopt},
      {R"({"v":1,"token":null})", std::nullopt},
      {R"({"v":1,"token":"a","token":"b"})", std::nullopt},
      {R"({"v":1,"v":1,"token":"a"})", std::nullopt},
      {R"({"v":"1","token":"a"})", std::nullopt},
      {R"({"v":1.0,"token":"a"})", std::nullopt},
      {R"({"v":-1,"token":"a"})", std::nullopt},
      {R"({"v":4294967297,"token":"a"})", std::nullopt},
      {R"({"v":1,"token":7})", std::nullopt},
      {R"({"v":1,"baseUrl":5,"token":"a"})", std::nullopt},
      {R"({"v":1,"token":"a"} x)", std::nullopt},
      {R"({"v":1,"token":"a"}  )" "\n", "a"},
      {"\xEF\xBB\xBF{\"v\":1,\"token\":\"a\"}", std::nullopt},
      {"{\"v\":1,\"token\":\"a\xFF\"}", std::nullopt},
      {R"([1,null,"a"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    test::write_file(env.prefs(), c.text);
    EXPECT_EQ(saved_token(), c.token) << c.text;
  }

  // A file of another version is no file: saving writes v 1 and drops its address.
  test::write_file(env.prefs(), R"({"v":2,"baseUrl":"https://other.example","token":"x"})");
  EXPECT_EQ(api_base_url(), "https://api.quillmark.app");
  ASSERT_TRUE(save_token("new-token"));
  const auto doc = parse_json_strict(file());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["v"], 1);
  EXPECT_TRUE((*doc)["baseUrl"].is_null());
  EXPECT_EQ(saved_token(), "new-token");
}

TEST_F(Account, TailsCountCharactersNotBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"abcdefgh", "efgh"},         {"ab", "ab"},   {"abcd", "abcd"},
      {"abcd\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB", "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB"},
      {"x\xF0\x9F\x98\x80yz\xE6\x97\xA5", "\xF0\x9F\x98\x80yz\xE6\x97\xA5"},
  };
  for (const auto& [token, tail] : cases) EXPECT_EQ(tail_of(token), tail) << token;

  ASSERT_TRUE(save_token("tok-abcd\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB"));
  EXPECT_EQ(token_tail(), "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB");
  EXPECT_EQ(serialize_api_status(current_api_status()),
            "{\"baseUrl\":\"https://api.quillmark.app\",\"hasToken\":true,\"tokenTail\":"
            "\"\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\"}");
}

TEST_F(Account, ASealedTokenThatCannotBeOpenedIsNoToken) {
  ASSERT_TRUE(save_token("tok-secret-1"));
  const std::string sealed = token_member();
  ASSERT_TRUE(saved_token());

  // Damaged: one character of the sealed text changed.
  std::string damaged = sealed;
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  test::write_file(env.prefs(), R"({"v":1,"token":")" + damaged + R"("})");
  EXPECT_EQ(saved_token(), std::nullopt);

  // A blob of the Windows data-protection service.
  test::write_file(env.prefs(), R"({"v":1,"token":"AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"})");
  EXPECT_EQ(saved_token(), std::nullopt);
  EXPECT_EQ(serialize_api_status(current_api_status()),
            R"({"baseUrl":"https://api.quillmark.app","hasToken":false,"tokenTail":null})");

#ifdef _WIN32
  // A token the system sealed and opens again is read as the program's own.
  test::write_file(env.prefs(),
                   R"({"v":1,"token":")" + to_base64(system_protect("tok-system", "")) + R"("})");
  EXPECT_EQ(saved_token(), "tok-system");
  // Sealed for this user, but under another program's secret: it does not
  // open, and it is no token (never the base64 text taken as a plain one).
  const std::string foreign = to_base64(system_protect("tok-foreign", "another program"));
  ASSERT_GT(foreign.size(), 40u);
  test::write_file(env.prefs(), R"({"v":1,"token":")" + foreign + R"("})");
  EXPECT_EQ(saved_token(), std::nullopt);
  EXPECT_EQ(token_tail(), std::nullopt);
  // The Linux build's file-key form cannot be opened here.
  test::write_file(env.prefs(), R"({"v":1,"token":")" + to_base64("QMK1" + std::string(60, 'k')) +
                                    R"("})");
  EXPECT_EQ(saved_token(), std::nullopt);
  test::write_file(env.prefs(), R"({"v":1,"token":")" + sealed + R"("})");
  EXPECT_EQ(saved_token(), "tok-secret-1");
#else
  // The key is gone (a copied file, a new machine): the token stays unused.
  test::write_file(env.prefs(), R"({"v":1,"token":")" + sealed + R"("})");
  std::filesystem::rename(env.key_file(), env.key_file().string() + ".away");
  EXPECT_EQ(saved_token(), std::nullopt);
  EXPECT_EQ(token_tail(), std::nullopt);
  std::filesystem::rename(env.key_file().string() + ".away", env.key_file());
  EXPECT_EQ(saved_token(), "tok-secret-1");

  // A link planted at the key's name is not followed.
  std::filesystem::rename(env.key_file(), env.key_file().string() + ".real");
  std::filesystem::create_symlink(env.key_file().string() + ".real", env.key_file());
  EXPECT_EQ(saved_token(), std::nullopt);
  EXPECT_FALSE(save_token("tok-other"));
  std::filesystem::remove(env.key_file());
  std::filesystem::rename(env.key_file().string() + ".real", env.key_file());
#endif
}

TEST_F(Account, FailedWritesGiveTheTokenFileSentences) {
  ASSERT_TRUE(save_token("tok-before"));
  const std::string before = file();
  std::filesystem::create_directories(env.data() / "sync.json.tmp");
  Status saved = save_token("tok-after");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.message().rfind("could not write the token file: ", 0), 0u) << saved.message();
  EXPECT_EQ(saved.message().find("tok-after"), std::string::npos);
  EXPECT_EQ(file(), before);
  std::filesystem::remove(env.data() / "sync.json.tmp");

  std::filesystem::remove(env.prefs());
  test::write_file(env.prefs() / "inside", "x");  // a folder where the file should be
  saved = clear_token();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.message().rfind("could not replace the token file: ", 0), 0u) << saved.message();
}

// Two programs saving the token at once: no save fails, and the file holds
// the token of a save that reported success (each program's last one).
constexpr int kSaves = 150;

// One program's saves; the number that failed, at most 100.
int run_token_saves(int program) {
  int failed = 0;
  for (int n = 1; n <= kSaves; ++n) {
    const std::string token = "tok-" + std::to_string(program) + "-" + std::to_string(n);
    if (!write_api_prefs({.v = 1, .base_url = std::nullopt, .token = token})) ++failed;
  }
  return failed > 100 ? 100 : failed;
}

#ifdef _WIN32
// One saving program: this test binary started again by the test below,
// with the settings path in QUILLMARK_API_PREFS.
TEST(AccountSaver, SaverProgram) {
  const auto program = test::self_program_input("QM_TEST_SAVER_PROGRAM");
  if (!program) GTEST_SKIP() << "started by the test of two programs saving at once";
  init_api_prefs_path(std::nullopt);
  std::_Exit(run_token_saves(std::stoi(*program)));
}

std::vector<int> run_saving_programs(const std::filesystem::path& prefs) {
  std::vector<std::unique_ptr<test::SelfProgram>> programs;
  for (int p = 0; p < 2; ++p) {
    programs.push_back(std::make_unique<test::SelfProgram>(
        "AccountSaver.SaverProgram",
        std::vector<std::pair<std::string, std::string>>{
            {"QM_TEST_SAVER_PROGRAM", std::to_string(p)},
            {"QUILLMARK_API_PREFS", path_raw_text(prefs)}}));
  }
  std::vector<int> codes;
  for (auto& program : programs) codes.push_back(program->wait());
  return codes;
}
#else
std::vector<int> run_saving_programs(const std::filesystem::path&) {
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    if (children[p] == 0) _exit(run_token_saves(p));
  }
  std::vector<int> codes;
  for (const pid_t child : children) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
      codes.push_back(1000);
    } else {
      codes.push_back(WEXITSTATUS(status));
    }
  }
  return codes;
}
#endif

TEST_F(Account, TwoProgramsSavingTheTokenAtOnce) {
  EXPECT_EQ(run_saving_programs(env.prefs()), std::vector<int>(2, 0))
      << "saves that failed in each program";
  const auto token = saved_token();
  ASSERT_TRUE(token);
  EXPECT_TRUE(*token == "tok-0-" + std::to_string(kSaves) ||
              *token == "tok-1-" + std::to_string(kSaves))
      << *token;
}

TEST(AccountPaths, SettingsPathAndBaseAddress) {
  using P = std::optional<std::filesystem::path>;
  EXPECT_EQ(api_prefs_path_from(std::string(" /x/s.json "), P("/data")), P(" /x/s.json "));
  EXPECT_EQ(api_prefs_path_from(std::string("  "), P("/data")), P("/data/sync.json"));
  EXPECT_EQ(api_prefs_path_from(std::string("\xFF"), P("/data")), P("/data/sync.json"));
  EXPECT_EQ(api_prefs_path_from(std::nullopt, std::nullopt), std::nullopt);

  using S = std::optional<std::string>;
  const std::string builtin = "https://api.builtin.example";
  struct Case {
    S variable, saved;
    const char* base;
  };
  const Case cases[] = {
      {" http://127.0.0.1:9/// ", S("https://saved.example"), "http://127.0.0.1:9"},
      {S("  "), S(" https://saved.example/ "), "https://saved.example"},
      {S("\xFF"), S("https://saved.example"), "https://saved.example"},
      {std::nullopt, S("   "), "https://api.builtin.example"},
      {std::nullopt, std::nullopt, "https://api.builtin.example"},
      {S("https://env.example/api//"), std::nullopt, "https://env.example/api"},
  };
  for (const Case& c : cases) EXPECT_EQ(base_url_from(c.variable, c.saved, builtin), c.base);
}

TEST(AccountPaths, TheTokenGoesOnlyOverHttpsOrToThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example", true},         {"HTTPS://api.example", true},
      {"http://127.0.0.1:8080", true},       {"http://127.5.6.7", true},
      {"http://localhost:1/x", true},        {"http://[::1]:8080", true},
      {"http://api.example", false},         {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example", false}, {"http://user@api.example", false},
      {"http://127.0.0.1@api.example", false}, {"ftp://127.0.0.1", false},
      {"api.example", false},                {"http://128.0.0.1", false},
  };
  for (const auto& [base, allowed] : cases) {
    const Status s = check_service_address(base);
    EXPECT_EQ(static_cast<bool>(s), allowed) << base;
    if (!s) {
      EXPECT_EQ(s.message(), std::string("the service address ") + base + " does not use https");
    }
  }
}

}  // namespace
}  // namespace qm::account
