// The program's setup command-line modes with what a test host sets: the
// archive server, its certificate and digest, the URL opener (not on
// Windows, where the launch goes through the shell's "steam:" handler), the
// access tool and short waits. Only this test executable reads these
// variables.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/win32/wide.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "setup/setup_cli.h"

namespace {

const char* var(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Lines end in a line feed alone, as the program's do.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qm::platform::win32::narrow(argv[i]));
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
#endif
  qm::SetupCliServices services = qm::default_setup_cli_services();
  if (const char* url = var("QM_TEST_ARCHIVE_URL")) {
    services.platform.archive.url = url;
    services.platform.archive.sha256 = var("QM_TEST_ARCHIVE_SHA256") ? var("QM_TEST_ARCHIVE_SHA256") : "";
    if (const char* ca = var("QM_TEST_CA_FILE")) services.platform.archive.test_ca_file = ca;
  }
#ifndef _WIN32
  if (const char* opener = var("QM_TEST_URL_OPENER")) {
    const std::string tool = opener;
    services.platform.open_url = [tool](const std::string& url) {
      return qm::open_url_detached(tool, url);
    };
  }
#endif
  if (const char* tool = var("QM_TEST_ACCESS_TOOL")) services.access_tool.program = tool;
  if (var("QM_TEST_FAST")) {
    qm::SetupTimings& t = services.platform.timings;
    t.log_poll = std::chrono::milliseconds(50);
    t.first_launch_limit = std::chrono::seconds(30);
    t.second_launch_limit = std::chrono::seconds(30);
    t.close_wait = std::chrono::milliseconds(300);
    t.close_poll = std::chrono::milliseconds(50);
    t.end_poll = std::chrono::milliseconds(50);
    t.grant_wait = std::chrono::milliseconds(5000);
  }
  const std::optional<int> code = qm::run_setup_cli(args, services);
  std::fflush(stdout);
  return code ? *code : 3;
}
