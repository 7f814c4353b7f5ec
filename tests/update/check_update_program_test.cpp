// `Quillmark --check-update` as a process, against plain HTTP servers on
// 127.0.0.1 named through QUILLMARK_UPDATE_API and QUILLMARK_UPDATE_R2.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include "test_support/files.h"
#include "test_support/local_server.h"
#include "test_support/temp_dir.h"
#include "update/installer_download.h"
#include "update/signing_key.h"

#ifndef QM_QUILLMARK_EXE
#error "QM_QUILLMARK_EXE must name the program"
#endif

namespace qm {
namespace {

struct ProgramRun {
  int code = -1;
  std::string out;
};

ProgramRun run_program(const test::TempDir& dir, const std::string& env) {
  const auto out = dir.path() / "stdout.txt";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QUILLMARK_UPDATE"
                              " -u QUILLMARK_UPDATE_API -u QUILLMARK_UPDATE_R2 XDG_CACHE_HOME='" +
                              (dir.path() / "cache").string() + "' " + env + " '" +
                              QM_QUILLMARK_EXE + "' --check-update > '" + out.string() +
                              "' 2>/dev/null";
  const int status = std::system(command.c_str());
  return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(out)};
}

TEST(CheckUpdateProgram, PrintsItsLineAndEndsWithZero) {
  test::TempDir dir;
  EXPECT_EQ(run_program(dir, "QUILLMARK_UPDATE=off").out, "update: off\n");

  test::LocalServer host(dir.path() / "host");
  test::LocalServer store(dir.path() / "store");
  ASSERT_TRUE(host.ok() && store.ok());
  const std::string env = "QUILLMARK_UPDATE_API='" + host.url("/releases") +
                          "' QUILLMARK_UPDATE_R2='" + store.origin() + "/'";
  test::write_file(host.root() / "releases", "[]");
  ProgramRun current = run_program(dir, env);
  EXPECT_EQ(current.code, 0);
  EXPECT_EQ(current.out, "update: 0.2.78 is current\n");

  // A newer release signed with a key made here: this build holds no such
  // key, so the manifest is refused and nothing is downloaded.
  const test::TestSigningKey key;
  const std::string installer = "MZ" + std::string(1048576, 'q');
  update::Manifest m;
  m.schema = 1;
  m.version = "0.2.79";
  m.tag = "v0.2.79";
  m.url = store.origin() + "/v0.2.79/Quillmark_0.2.79_x64-setup.exe";
  m.size = installer.size();
  m.sha256 = update::sha256_hex(installer);
  key.sign(m);
  const std::string manifest =
      R"({"schema":1,"version":"0.2.79","tag":"v0.2.79","url":")" + m.url + R"(","size":)" +
      std::to_string(m.size) + R"(,"sha256":")" + m.sha256 +
      R"(","signature":{"alg":"ed25519","key":"2099-01","value":")" + m.signature.value + R"("}})";
  test::write_file(host.root() / "release.json", manifest);
  test::write_file(store.root() / "v0.2.79" / "Quillmark_0.2.79_x64-setup.exe", installer);
  test::write_file(host.root() / "releases",
                   R"([{"tag_name":"v0.2.79","assets":[{"name":"release.json","browser_download_url":")" +
                       host.url("/release.json") + R"("}]}])");
  ProgramRun newer = run_program(dir, env);
  EXPECT_EQ(newer.code, 0);
  EXPECT_EQ(newer.out, "update: failed: The update manifest is signed by an unknown key: 2099-01\n");
  EXPECT_TRUE(store.requests().empty());

  // Unsigned text with a line feed and an escape prints no forged second line.
  const std::string forged = R"x(2099-01\n\u001b[2Kupdate: 0.2.78 -> 9.9.9 (staged))x";
  std::string hostile = manifest;
  hostile.replace(hostile.find(R"("key":"2099-01")"), 15, R"("key":")" + forged + "\"");
  test::write_file(host.root() / "release.json", hostile);
  ProgramRun one_line = run_program(dir, env);
  EXPECT_EQ(one_line.code, 0);
  EXPECT_EQ(one_line.out,
            "update: failed: The update manifest is signed by an unknown key: "
            "2099-01\uFFFD\uFFFD[2Kupdate: 0.2.78 -> 9.9.9 (staged)\n");
  EXPECT_TRUE(store.requests().empty());

  test::write_file(host.root() / "releases", "{}");
  ProgramRun unreadable = run_program(dir, env);
  EXPECT_EQ(unreadable.code, 0);
  EXPECT_EQ(unreadable.out.rfind("update: failed: The release list was not readable: invalid type: map", 0), 0u)
      << unreadable.out;
}

}  // namespace
}  // namespace qm
