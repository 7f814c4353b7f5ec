// A real page in a real WebKitGTK window (run through xvfb-run) on a fixture
// sessions folder: the page refreshes from `read_live` on `sessions-changed`
// and every 2 s. After the plugin rewrites state.json, the page must get the
// event within 5 s and the read it makes for it must carry the new state,
// both to a page that says nothing of what it holds and, as the changes from
// the state it holds, to one that does.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app_core/app_handle.h"
#include "live/match_commands.h"
#include "app/startup_services.h"
#include "common/json_reader.h"
#include "sessions/sessions_watcher.h"
#include "shell/command_table.h"
#include "shell/linux/gtk_shell.h"
#include "test_support/page_reports.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace qm::shell {
std::span<const PageEntry> live_pages();
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using qm::test::check;

bool make_fixture(const fs::path& out) {
  std::string exe = QM_MAKE_FIXTURE;
  std::string folder = out.string();
  char* argv[] = {exe.data(), folder.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Rewrites state.json in place, as the plugin does, with `liveMarker` added.
bool write_marker(const fs::path& state_path, const std::string& marker) {
  qm::Result<qm::Json> state = qm::parse_json_strict(read_file(state_path));
  if (!state || !state->is_object()) return false;
  (*state)["liveMarker"] = marker;
  const std::string text = qm::to_compact(*state);
  std::ofstream out(state_path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main() {
  qm::test::TempDir tmp;
  const fs::path fixture = tmp.path() / "fixture";
  if (!make_fixture(fixture)) {
    std::cout << "FAIL the fixture could not be made\n0 passed, 1 failed" << std::endl;
    return 1;
  }
  const fs::path root = fixture / "sessions";
  const std::string current = trimmed(read_file(root / "current"));
  const fs::path state_path = root / current / "state.json";

  qm::shell::GtkShell shell(qm::shell::live_pages());
  qm::StartupServices services;
  const qm::AppHandle app(
      std::make_shared<qm::AppRuntime>(qm::AppRuntime{&shell, &services, nullptr}));
  auto state = std::make_shared<qm::AppState>(root, qm::RootSource::override_);
  app.register_state(state);

  qm::shell::CommandTable commands;
  qm::register_match_commands(commands, app);
  qm::test::PageReports reports("cause");
  commands.add("report", [&](const qm::shell::CommandArgs& a, const qm::shell::CommandContext&)
                             -> qm::shell::Reply {
    reports.add(a.raw());
    return qm::OrderedJson(nullptr);
  });
  shell.set_commands(&commands);
  shell.set_permissions(qm::app_permission_set());

  const std::string marker = "marker-" + std::to_string(getpid()) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::thread driver([&] {
    auto ready = reports.wait("ready", 30s);
    check(ready.has_value(), "the page loaded and read the live state");
    if (ready) {
      std::cout << "first reply: " << ready->dump() << std::endl;
      check((*ready)["error"].is_null() && (*ready)["hasState"] == true &&
                (*ready)["session"] == current,
            "the first read_live reply carries the current match's state");
      check((*ready)["marker"].is_null(), "the first reply has no marker yet");
      check((*ready)["heldForm"] == "whole" && (*ready)["heldSame"] == true,
            "a page that holds nothing gets the whole state");
    }
    if (ready) {
      const size_t from = reports.size();
      const auto written = std::chrono::steady_clock::now();
      check(write_marker(state_path, marker), "state.json was rewritten with a marker");
      auto event = reports.wait("event", 5s, from);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - written);
      check(event.has_value(), "the page got sessions-changed within 5 s of the write");
      if (event) {
        std::cout << "after the event (" << took.count() << " ms): " << event->dump() << std::endl;
        check((*event)["error"].is_null() && (*event)["marker"] == marker,
              "the read_live reply for the event carries the new state");
        check((*event)["heldForm"] == "delta" && (*event)["heldSame"] == true,
              "the page that holds the state before gets the changes, which give the new state");
      }
    }
    shell.exit(0);
  });

  qm::Result<int> ended = shell.run([&]() -> qm::Status {
    qm::ensure_sessions_watch(app, *state, root);
    qm::shell::WindowOptions options;
    options.page = "index.html";
    options.title = "live";
    return shell.create_window("main", options);
  });
  driver.join();
  // No more events once the shell is gone.
  state->sessions_watcher.with([](std::shared_ptr<qm::sessions::SessionsWatcher>& w) { w.reset(); });
  check(ended.has_value() && *ended == 0, "the loop ended with the code asked for");
  const bool passed = qm::test::check_failures() == 0;
  std::cout << (passed ? "1 passed, 0 failed" : "0 passed, 1 failed") << std::endl;
  return passed ? 0 : 1;
}
