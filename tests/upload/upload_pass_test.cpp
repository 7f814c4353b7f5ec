#include "upload/upload_pass.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "account/account_env.h"
#include "account/token.h"
#include "common/path_text.h"
#include "platform/child_process.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/self_program.h"
#include "test_support/service_fixture.h"

namespace qm::upload {
namespace {

namespace fs = std::filesystem;
constexpr const char* kToken = "tok-upload-4321";

// A link to a folder that leads to it. Wine makes links that do not (their
// target is kept as a Windows path): there the case is left out.
bool link_folder(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  if (!ec && fs::is_directory(link, ec)) return true;
  fs::remove(link, ec);
  return false;
}

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    env.reset();
    ASSERT_TRUE(service.ok());
    test::set_env("QUILLMARK_API_BASE", service.base());
    ASSERT_TRUE(account::save_token(kToken));
    fs::create_directories(sessions);
  }
  // A match folder with its upload.json.
  void match(const std::string& name, const std::string& body) {
    test::write_file(sessions / path_from_utf8(name) / "upload.json", body);
    bodies[name] = body;
  }
  static std::string answering(const std::string& answers, const std::string& mode = "ranked") {
    return R"({"match":{"mode":")" + mode + R"("},"serviceTest":)" + answers + "}";
  }
  // One round with the worker's summary line; returns what it wrote.
  std::string round(UploadMemory& memory, std::optional<fs::path> data_folder = std::nullopt) {
    testing::internal::CaptureStderr();
    upload_round(sessions, data_folder ? data_folder : data, memory,
                 {.timeout = std::chrono::milliseconds(1500)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("4321"), std::string::npos) << err;
    return err;
  }
  // The names posted, in order, since `from`.
  std::vector<std::string> posted(size_t from = 0) const {
    std::vector<std::string> names;
    const auto requests = service.requests();
    for (size_t i = from; i < requests.size(); ++i) {
      names.push_back(name_of(requests[i].body));
    }
    return names;
  }
  std::string name_of(const std::string& body) const {
    for (const auto& [name, b] : bodies) {
      if (b == body) return name;
    }
    return "?";
  }
  std::string sent_json() const { return test::read_file(sent_map_path(data)); }

  const test::AccountEnv& env = test::AccountEnv::get();
  test::TempDir t;
  test::ServiceFixture service{t.path() / "service"};
  fs::path sessions = t.path() / "sessions";
  fs::path data = t.path() / "data";
  std::map<std::string, std::string> bodies;
};

TEST_F(Upload, TwoPassesOverAFolderOfMatches) {
  match("session_a_10", R"({"match":{"mode":"ranked","id":10}})");
  match("session_a_9", R"({"match":{"mode":"ranked","id":9}})");
  match("session_b_upper", R"({"match":{"mode":"PRACTICE"}})");
  match("session_b_capital", R"({"match":{"mode":"Practice"}})");
  match("session_c_practiced", R"({"match":{"mode":"practiced"}})");
  match("session_c_numeric", R"({"match":{"mode":5}})");
  match("session_c_notjson", "this is not JSON {");
  match("session_d_crlf", "{\r\n  \"match\": {\"mode\": \"ranked\"},\r\n  \"opponent\": \"Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\"\r\n}\r\n");
  match("session_e_rejected", answering("[422]"));
  match("session_f_flaky", answering("[500, 201]"));
  match("session_g_settled", R"({"match":{"mode":"ranked","id":"g"}})");
  fs::create_directories(sessions / "session_h_no_upload");
  test::write_file(sessions / "session_i_file", R"({"match":{}})");
  // A name that is not Unicode text is no match folder: any bytes on Linux, a
  // lone surrogate on Windows (where Wine's file system refuses to make one).
#ifdef _WIN32
  std::error_code no_unicode;
  if (fs::create_directories(sessions / std::wstring(L"session_k_\xD800"), no_unicode)) {
    test::write_file(sessions / std::wstring(L"session_k_\xD800") / "upload.json", R"({"match":{}})");
  }
#else
  test::write_file(sessions / "session_k_\xFF" / "upload.json", R"({"match":{}})");
#endif
  // A name beyond any code page is posted and recorded under its own text.
  const std::string unicode_name = "session_l_\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xF0\x9F\x98\x80";
  match(unicode_name, R"({"match":{"mode":"ranked","id":"l"}})");
  // A link to a folder elsewhere counts as a match folder.
  test::write_file(t.path() / "elsewhere" / "upload.json", R"({"match":{"id":"linked"}})");
  const bool linked = link_folder(t.path() / "elsewhere", sessions / "session_j_link");
  if (linked) bodies["session_j_link"] = R"({"match":{"id":"linked"}})";
  test::write_file(sent_map_path(data), "{\n  \"session_g_settled\": \"other\"\n}");

  UploadMemory memory;
  EXPECT_EQ(round(memory),
            "[upload] session_e_rejected rejected by the service; not retrying\n"
            "[upload] the service answered HTTP 500\n"
            "[upload] session_f_flaky not delivered; will retry\n"
            "[upload] sent " + std::string(linked ? "8" : "7") + " rejected 1 pending 1\n");
  std::vector<std::string> expected = {
      "session_a_10", "session_a_9", "session_c_notjson", "session_c_numeric",
      "session_c_practiced", "session_d_crlf", "session_e_rejected", "session_f_flaky"};
  if (linked) expected.push_back("session_j_link");
  expected.push_back(unicode_name);
  EXPECT_EQ(posted(), expected);
  for (const auto& r : service.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/matches");
    EXPECT_EQ(r.headers.value("authorization", ""), std::string("Bearer ") + kToken);
    EXPECT_EQ(r.headers.value("content-type", ""), "application/json");
  }
  // Byte for byte, CRLF and non-ASCII text included.
  EXPECT_EQ(service.requests()[5].body, bodies["session_d_crlf"]);
  EXPECT_EQ(sent_json(),
            "{\n"
            "  \"session_a_10\": \"sent\",\n"
            "  \"session_a_9\": \"sent\",\n"
            "  \"session_c_notjson\": \"sent\",\n"
            "  \"session_c_numeric\": \"sent\",\n"
            "  \"session_c_practiced\": \"sent\",\n"
            "  \"session_d_crlf\": \"sent\",\n"
            "  \"session_e_rejected\": \"rejected\",\n"
            "  \"session_g_settled\": \"other\",\n" +
                std::string(linked ? "  \"session_j_link\": \"sent\",\n" : "") +
                "  \"" + unicode_name + "\": \"sent\"\n"
            "}");

  const size_t before = service.requests().size();
  EXPECT_EQ(round(memory), "[upload] sent 1 rejected 0 pending 0\n");
  EXPECT_EQ(posted(before), std::vector<std::string>{"session_f_flaky"});
  EXPECT_NE(sent_json().find("  \"session_e_rejected\": \"rejected\",\n"
                             "  \"session_f_flaky\": \"sent\",\n"
                             "  \"session_g_settled\": \"other\",\n"),
            std::string::npos);
  EXPECT_EQ(sent_json().back(), '}');

  // Nothing left: a quiet pass.
  EXPECT_EQ(round(memory), "");
  EXPECT_EQ(service.requests().size(), before + 1);
}

TEST_F(Upload, FaultsOverSeveralPassesLoseNothingAndRepeatNothing) {
  match("m1_reset", answering(R"(["reset", 200])"));
  match("m2_stall", answering(R"(["stall", 200])"));
  match("m3_garbage", answering(R"(["garbage", 200])"));
  match("m4_busy", answering(R"([500, 503, 200])"));
  match("m5_fine", answering("[200]"));

  UploadMemory memory;
  const std::string first = round(memory);
  const std::string base = service.base();
  EXPECT_NE(first.find("[upload] could not reach " + base + ": "), std::string::npos) << first;
  EXPECT_NE(first.find("[upload] m2_stall not delivered; will retry\n"), std::string::npos);
  EXPECT_NE(first.find("[upload] sent 1 rejected 0 pending 4\n"), std::string::npos) << first;
  round(memory);
  round(memory);
  round(memory);

  std::map<std::string, int> accepted, asked;
  for (const auto& r : service.requests()) {
    const std::string name = name_of(r.body);
    ++asked[name];
    if (r.answer.is_number() && r.answer.get<int>() < 400) ++accepted[name];
  }
  for (const auto& [name, body] : bodies) {
    EXPECT_EQ(accepted[name], 1) << name;
  }
  EXPECT_EQ(asked["m4_busy"], 3);
  EXPECT_EQ(asked["m5_fine"], 1);
  EXPECT_EQ(sent_json(),
            "{\n  \"m1_reset\": \"sent\",\n  \"m2_stall\": \"sent\",\n  \"m3_garbage\": \"sent\",\n"
            "  \"m4_busy\": \"sent\",\n  \"m5_fine\": \"sent\"\n}");
}

// The answer's status decides, whatever its body does: an accepted match
// whose answer's body comes slowly or never ends is sent once, without
// waiting out the time limit. Headers past the bound are not read, but the
// status line before them has said what became of the match: an accepted
// one is sent, a refused one stays pending; a redirect, whose target would
// be among them, stays pending with a line that says so.
TEST_F(Upload, TheStatusDecidesWhateverTheBodyDoes) {
  match("m1_endless", answering(R"(["endless"])"));
  match("m2_slow", answering(R"(["slow"])"));
  match("m3_huge_header", answering(R"(["huge-header", 500])"));
  match("m4_many_headers", answering(R"([{"status": 201, "pad": 150000, "pad_lines": 5}, 500])"));
  match("m5_refused", answering(R"([{"status": 500, "pad": 150000, "pad_lines": 5}, 201])"));
  match("m6_moved", answering(R"([{"status": 307, "headers": {"Location": "/v1/taken"},)"
                              R"( "pad": 150000, "pad_lines": 5}, 201])"));
  UploadMemory memory;
  testing::internal::CaptureStderr();
  const UploadCounts counts =
      upload_pass(sessions, data, memory, {.timeout = std::chrono::seconds(25)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[upload] the service answered HTTP 500\n"
            "[upload] m5_refused not delivered; will retry\n"
            "[upload] the service answered with headers larger than 102400 bytes\n"
            "[upload] m6_moved not delivered; will retry\n");
  EXPECT_EQ(counts, (UploadCounts{4, 0, 2}));
  EXPECT_EQ(sent_json(), "{\n  \"m1_endless\": \"sent\",\n  \"m2_slow\": \"sent\",\n"
                         "  \"m3_huge_header\": \"sent\",\n  \"m4_many_headers\": \"sent\"\n}");

  EXPECT_EQ(round(memory), "[upload] sent 2 rejected 0 pending 0\n");
  EXPECT_EQ(posted(), (std::vector<std::string>{"m1_endless", "m2_slow", "m3_huge_header",
                                                "m4_many_headers", "m5_refused", "m6_moved",
                                                "m5_refused", "m6_moved"}));
  EXPECT_EQ(test::read_file(sessions / "m3_huge_header" / "upload.json"), bodies["m3_huge_header"]);
}

// An interim answer is no answer, however its status line is written (two
// spaces, lower case): the match stays pending until a final answer takes
// it, whether a refusal or nothing at all follows the interim one.
TEST_F(Upload, AnInterimAnswerIsNoAnswer) {
  const std::string interims[] = {"HTTP/1.1  100 Continue\r\n\r\n",
                                  "HTTP/1.1  102 Processing\r\n\r\n",
                                  "http/1.1 100 Continue\r\n\r\n"};
  const std::string refusal =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(interims); ++i) {
    for (const std::string& then : {refusal, std::string()}) {
      const std::string name = "i" + std::to_string(i) + (then.empty() ? "_then_nothing" : "_then_500");
      const nlohmann::json answers = nlohmann::json::array({{{"raw", interims[i] + then}}, 201});
      match(name, answering(answers.dump()));
      names.push_back(name);
    }
  }
  UploadMemory memory;
  testing::internal::CaptureStderr();
  const UploadCounts counts = upload_pass(sessions, data, memory, {.timeout = std::chrono::seconds(10)});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(counts, (UploadCounts{0, 0, 6})) << err;
  for (const std::string& name : names) {
    EXPECT_NE(err.find("[upload] " + name + " not delivered; will retry\n"), std::string::npos)
        << err;
  }
  EXPECT_FALSE(fs::exists(sent_map_path(data)));

  EXPECT_EQ(round(memory), "[upload] sent 6 rejected 0 pending 0\n");
  std::map<std::string, int> asked;
  for (const auto& r : service.requests()) ++asked[name_of(r.body)];
  for (const std::string& name : names) EXPECT_EQ(asked[name], 2) << name;
}

// A redirect is followed once its head is in: a same-origin 307 whose body
// never ends still takes the match to its target within the time limit.
TEST_F(Upload, ARedirectWhoseBodyNeverEndsIsFollowed) {
  match("r307_endless", answering(R"([{"status": 307, "headers": {"Location": "/v1/taken"},)"
                                  R"( "endless": true}, 201])"));
  UploadMemory memory;
  EXPECT_EQ(round(memory), "[upload] sent 1 rejected 0 pending 0\n");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/v1/taken");
  EXPECT_EQ(requests[1].body, bodies["r307_endless"]);
  EXPECT_EQ(sent_json(), "{\n  \"r307_endless\": \"sent\"\n}");
}

// A post answered by a redirect is "sent" only once a target of the same
// origin took it, as a POST with the very same body; a redirect to another
// origin leaves it pending and carries nothing there.
TEST_F(Upload, ARedirectedPostIsSentOnlyWhenItsBodyArrives) {
  const std::string other = "http://localhost:" + std::to_string(service.port());
  for (const int code : {301, 302, 303, 307, 308}) {
    const std::string c = std::to_string(code);
    match("r" + c + "_same", answering(R"([{"status": )" + c +
                                       R"(, "headers": {"Location": "/v1/taken"}}, 201])"));
    match("r" + c + "_other", answering(R"([{"status": )" + c + R"(, "headers": {"Location": ")" +
                                        other + R"(/v1/taken"}}, 200])"));
  }
  UploadMemory memory;
  const std::string first = round(memory);
  EXPECT_NE(first.find("[upload] sent 5 rejected 0 pending 5\n"), std::string::npos) << first;
  for (const int code : {301, 302, 303, 307, 308}) {
    const std::string c = std::to_string(code);
    EXPECT_NE(first.find("[upload] the service answered HTTP " + c + "\n[upload] r" + c +
                         "_other not delivered; will retry\n"),
              std::string::npos)
        << first;
  }
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 15u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST") << r.path;
    EXPECT_NE(name_of(r.body), "?") << r.path;  // every body arrived unchanged
    if (r.path == "/v1/taken") {
      EXPECT_FALSE(r.headers.contains("authorization"));
      EXPECT_NE(name_of(r.body).find("_same"), std::string::npos);
    }
  }
  EXPECT_EQ(sent_json().find("_other"), std::string::npos) << sent_json();

  // The next pass, answered directly, settles the rest; nothing goes twice.
  EXPECT_EQ(round(memory), "[upload] sent 5 rejected 0 pending 0\n");
  std::map<std::string, int> asked;
  for (const auto& r : service.requests()) ++asked[name_of(r.body)];
  for (const auto& [name, count] : asked) {
    EXPECT_EQ(count, 2) << name;
  }
}

// The program may end at any moment of a pass, also while a later request
// waits on a stalled service: what the service took before is on disk then.
#ifdef _WIN32
// The pass that is ended: this test binary started again by the test below,
// its folders and settings in the environment.
TEST(UploadProgram, OnePassThatIsEnded) {
  const auto sessions = test::self_program_input("QM_TEST_UPLOAD_SESSIONS");
  const auto data = test::self_program_input("QM_TEST_UPLOAD_DATA");
  if (!sessions || !data) GTEST_SKIP() << "started by the test of a program ended during a pass";
  account::init_api_prefs_path(std::nullopt);
  UploadMemory memory;
  (void)upload_pass(path_from_utf8(*sessions), path_from_utf8(*data), memory,
                    {.timeout = std::chrono::seconds(25)});
  std::_Exit(0);
}
#endif

TEST_F(Upload, EachMatchIsRecordedAsItSettles) {
  match("a_first", answering("[200]"));
  match("b_rejected", answering("[422]"));
  match("c_stalled", answering(R"(["stall", 200])"));
  // Waits until the stalled request is at the service.
  const auto wait_for_stall = [&] {
    for (int i = 0; i < 2000; ++i) {
      for (const auto& r : service.requests()) {
        if (name_of(r.body) == "c_stalled") return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
#ifdef _WIN32
  // Ended from outside as the system ends a program: TerminateProcess.
  test::SelfProgram program("UploadProgram.OnePassThatIsEnded",
                            {{"QM_TEST_UPLOAD_SESSIONS", path_raw_text(sessions)},
                             {"QM_TEST_UPLOAD_DATA", path_raw_text(data)},
                             {"QUILLMARK_API_PREFS", path_raw_text(env.prefs())}});
  ASSERT_TRUE(program.started());
  const bool stalled = wait_for_stall();
  program.end();
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UploadMemory memory;
    (void)upload_pass(sessions, data, memory, {.timeout = std::chrono::seconds(25)});
    _exit(0);
  }
  const bool stalled = wait_for_stall();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
#endif
  ASSERT_TRUE(stalled);
  EXPECT_EQ(sent_json(), "{\n  \"a_first\": \"sent\",\n  \"b_rejected\": \"rejected\"\n}");

  UploadMemory memory;
  EXPECT_EQ(round(memory), "[upload] sent 1 rejected 0 pending 0\n");
  EXPECT_EQ(posted(), (std::vector<std::string>{"a_first", "b_rejected", "c_stalled", "c_stalled"}));
}

#ifndef _WIN32
// The sockets of this process, by their inode, from /proc.
std::set<std::string> open_sockets(const std::string& fd_folder) {
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fd_folder, ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:", 0) == 0) sockets.insert(target);
  }
  return sockets;
}

// A program started while an upload waits on its connection inherits none
// of this process's descriptors: not the upload's socket, and no other.
TEST_F(Upload, AProgramStartedDuringAnUploadInheritsNoneOfItsDescriptors) {
  match("m1_stalled", answering(R"(["stall", 200])"));
  const std::set<std::string> before = open_sockets("/proc/self/fd");
  std::set<int> handed_down;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) handed_down.insert(fd);
  }
  std::thread pass([&] {
    UploadMemory memory;
    (void)upload_pass(sessions, data, memory, {.timeout = std::chrono::seconds(10)});
  });
  // Waits until the request is at the service and its socket open here.
  std::set<std::string> during;
  for (int i = 0; i < 2000 && during.empty(); ++i) {
    if (!service.requests().empty()) {
      for (const std::string& s : open_sockets("/proc/self/fd")) {
        if (!before.count(s)) during.insert(s);
      }
    }
    if (during.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child names every descriptor it holds beyond its standard three.
  auto child = platform::run_captured(
      "/usr/bin/python3",
      {"-c", "import os\n"
             "for n in sorted(int(x) for x in os.listdir('/proc/self/fd')):\n"
             "    if n > 2:\n"
             "        try: print(n, os.readlink('/proc/self/fd/%d' % n))\n"
             "        except OSError: pass\n"});
  std::set<std::string> still;
  for (const std::string& s : open_sockets("/proc/self/fd")) {
    if (during.count(s)) still.insert(s);
  }
  pass.join();
  ASSERT_FALSE(during.empty()) << "the upload's socket was never seen open";
  ASSERT_EQ(still, during) << "the socket closed before the program ran";
  ASSERT_TRUE(child) << child.message();
  // What this test program was itself handed without close-on-exec, by
  // whatever started it, is no descriptor of the program's.
  std::istringstream lines(child->out);
  std::string inherited;
  for (std::string line; std::getline(lines, line);) {
    if (!handed_down.count(std::stoi(line))) inherited += line + "\n";
  }
  EXPECT_EQ(inherited, "");
}
#endif

TEST_F(Upload, ARefusedTokenEndsThePass) {
  for (int code : {401, 403}) {
    SCOPED_TRACE(code);
    fs::remove_all(sessions);
    fs::remove_all(data);
    match("x1", answering("[" + std::to_string(code) + ", 200]"));
    match("x2", answering("[200]"));
    UploadMemory memory;
    const size_t before = service.requests().size();
    EXPECT_EQ(round(memory),
              "[upload] x1 not delivered; will retry\n[upload] sent 0 rejected 0 pending 1\n");
    EXPECT_EQ(posted(before), std::vector<std::string>{"x1"});
    EXPECT_FALSE(fs::exists(sent_map_path(data)));
    EXPECT_EQ(round(memory), "[upload] sent 2 rejected 0 pending 0\n");
  }
}

TEST_F(Upload, NoTokenNoDataFolderOrAPlainAddressPostNothing) {
  match("m1", R"({"match":{}})");
  UploadMemory memory;

  ASSERT_TRUE(account::clear_token());
  EXPECT_EQ(round(memory), "");
  EXPECT_FALSE(fs::exists(data));

  ASSERT_TRUE(account::save_token(kToken));
  testing::internal::CaptureStderr();
  upload_round(sessions, std::nullopt, memory);
  upload_round(sessions, std::nullopt, memory);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[upload] no data folder to record sent matches in; matches are not uploaded\n");

  test::set_env("QUILLMARK_API_BASE", "http://uploads.example.invalid");
  EXPECT_EQ(round(memory), "[upload] the service address http://uploads.example.invalid does not "
                           "use https; matches are not uploaded\n");
  EXPECT_EQ(round(memory), "");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(sent_map_path(data)));
}

TEST_F(Upload, ADamagedSentFileIsMovedAsideBeforeANewOne) {
  match("m1", R"({"match":{}})");
  const std::string damaged[] = {"{not json", R"({"m0":"sent","m1":5})", "[]", "{\"m1\":\"s\xFF\"}"};
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    fs::remove_all(data);
    test::write_file(sent_map_path(data), text);
    UploadMemory memory;
    const size_t before = service.requests().size();
    const std::string line = round(memory);
    EXPECT_NE(line.find(" is damaged ("), std::string::npos) << line;
    EXPECT_NE(line.find("; matches are not uploaded this time\n"), std::string::npos) << line;
    EXPECT_EQ(service.requests().size(), before);
    EXPECT_EQ(test::read_file(damaged_sent_map_path(data)), text);
    EXPECT_FALSE(fs::exists(sent_map_path(data)));
    EXPECT_EQ(round(memory), "[upload] sent 1 rejected 0 pending 0\n");
    EXPECT_EQ(sent_json(), "{\n  \"m1\": \"sent\"\n}");
  }
}

TEST_F(Upload, AnUnreadableSentFileSkipsPostingAndIsLeftAlone) {
  match("m1", R"({"match":{}})");
  test::write_file(sent_map_path(data) / "inside", "x");  // a folder where the file should be
  UploadMemory memory;
  const std::string line = round(memory);
  EXPECT_EQ(line.rfind("[upload] could not read ", 0), 0u) << line;
  EXPECT_NE(line.find("; matches are not uploaded this time\n"), std::string::npos) << line;
  EXPECT_EQ(round(memory), "");  // written once while it lasts
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(fs::exists(sent_map_path(data) / "inside"));
}

TEST_F(Upload, AFailedSaveIsWrittenAndTheRunStillRemembers) {
  match("m1", R"({"match":{"id":1}})");
  match("m2", answering("[500, 200]"));
  fs::create_directories(data / "sync" / "sent.json.tmp");  // the save cannot write
  UploadMemory memory;
  const std::string first = round(memory);
  EXPECT_NE(first.find("[upload] could not save "), std::string::npos) << first;
  EXPECT_EQ(round(memory), "[upload] sent 1 rejected 0 pending 0\n");
  EXPECT_EQ(posted(), (std::vector<std::string>{"m1", "m2", "m2"}));

  // Once the file can be written, it catches up with what the run remembers.
  fs::remove(data / "sync" / "sent.json.tmp");
  EXPECT_EQ(round(memory), "");
  EXPECT_EQ(sent_json(), "{\n  \"m1\": \"sent\",\n  \"m2\": \"sent\"\n}");
  EXPECT_EQ(posted().size(), 3u);
}

TEST_F(Upload, APassThatSettlesNothingLeavesTheFileAlone) {
  match("m1", answering("[500]"));
  const std::string text = "{\n  \"m0\": \"sent\"\n}";
  test::write_file(sent_map_path(data), text);
  const auto stamp = fs::last_write_time(sent_map_path(data));
  UploadMemory memory;
  EXPECT_EQ(round(memory),
            "[upload] the service answered HTTP 500\n[upload] m1 not delivered; will retry\n"
            "[upload] sent 0 rejected 0 pending 1\n");
  EXPECT_EQ(sent_json(), text);
  EXPECT_EQ(fs::last_write_time(sent_map_path(data)), stamp);
}

TEST(UploadRules, PracticeMatches) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"match":{"mode":"practice"}})", true},  {R"({"match":{"mode":"PRACTICE"}})", true},
      {R"({"match":{"mode":"Practice"}})", true},  {R"({"match":{"mode":"practiced"}})", false},
      {R"({"match":{"mode":" practice"}})", false}, {R"({"match":{"mode":1}})", false},
      {R"({"match":"practice"})", false},          {R"({"mode":"practice"})", false},
      {"practice", false},                         {R"({"match":{"mode":"practice"}} x)", false},
  };
  for (const auto& [text, practice] : cases) EXPECT_EQ(is_practice_match(text), practice) << text;
}

TEST(UploadRules, SentFileText) {
  EXPECT_EQ(sent_map_text({{"b", "sent"}, {"a\"q", "rejected"}, {"\xC3\xA9", "sent"}}),
            "{\n  \"a\\\"q\": \"rejected\",\n  \"b\": \"sent\",\n  \"\xC3\xA9\": \"sent\"\n}");
  auto parsed = parse_sent_map("{\"x\": \"sent\", \"y\": \"whatever\"}\n ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 2u);
  EXPECT_FALSE(parse_sent_map("{} {}"));
}

}  // namespace
}  // namespace qm::upload

namespace qm::upload {
namespace {

TEST(UploadTls, PostsOverHttps) {
  test::AccountEnv::get().reset();
  test::TempDir t;
  const test::TestCertificates certs = test::make_test_certificates(t.path() / "certs");
  ASSERT_TRUE(certs.ok);
  test::ServiceFixture secure(t.path() / "secure", certs.cert, certs.key);
  ASSERT_TRUE(secure.ok());
  test::set_env("QUILLMARK_API_BASE", secure.base("https"));
  ASSERT_TRUE(account::save_token(kToken));
  const std::string body = "{\"match\":{\"mode\":\"ranked\"},\"note\":\"\xC3\xA9\"}\r\n";
  test::write_file(t.path() / "sessions" / "m1" / "upload.json", body);

  UploadMemory memory;
  const UploadCounts counts = upload_pass(t.path() / "sessions", t.path() / "data", memory,
                                          {.timeout = std::chrono::seconds(5),
                                           .test_ca_file = certs.ca});
  EXPECT_EQ(counts, (UploadCounts{1, 0, 0}));
  const auto requests = secure.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].headers.value("authorization", ""), std::string("Bearer ") + kToken);
}

}  // namespace
}  // namespace qm::upload
