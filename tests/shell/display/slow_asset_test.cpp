// A card picture on a folder that does not answer (a file whose opening
// waits, run through xvfb-run): while the page waits for it, the window's
// loop goes on answering the page's commands and running posted work, the
// picture is shown once its folder answers, and the loop ends on request
// while a picture still waits.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "common/json_reader.h"
#include "shell/asset_scope.h"
#include "shell/command_table.h"
#include "shell/linux/gtk_shell.h"
#include "test_support/held_file.h"
#include "test_support/page_reports.h"
#include "test_support/temp_dir.h"

namespace qm::shell {
std::span<const PageEntry> test_pages();
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qm::test::check;

const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
    0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Whether a job posted to the main thread runs within `limit`.
bool main_thread_answers(qm::shell::GtkShell& shell, std::chrono::milliseconds limit) {
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  if (!shell.post([ran] { ran->set_value(); })) return false;
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace

int main() {
  qm::test::TempDir tmp;
  const fs::path art = tmp.path() / "cardart";
  fs::create_directories(art);
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  for (const char* name : {"Card_Slow.png", "Card_Late.png"}) {
    std::ofstream(art / name, std::ios::binary) << png;
  }
  qm::test::HeldFile slow(art / "Card_Slow.png");
  qm::test::HeldFile late(art / "Card_Late.png");
  if (!slow.ok() || !late.ok()) {
    std::cout << "skip: opens cannot be held here (it takes CAP_SYS_ADMIN)" << std::endl;
    return 0;
  }

  qm::shell::GtkShell shell(qm::shell::test_pages());
  qm::test::PageReports reports("what");
  qm::shell::CommandTable commands;
  commands.add("asset_paths", [](const qm::shell::CommandArgs&, const qm::shell::CommandContext&)
                                  -> qm::shell::Reply { return qm::OrderedJson::object(); });
  commands.add("report", [&](const qm::shell::CommandArgs& a, const qm::shell::CommandContext& c)
                             -> qm::shell::Reply {
    qm::Json item = a.raw();
    item["window"] = c.window;
    reports.add(item);
    return qm::OrderedJson(nullptr);
  });
  shell.set_commands(&commands);
  shell.set_permissions(qm::app_permission_set());
  (void)shell.asset_scope()->allow_dir(art);

  std::atomic<bool> loop_ended{false};
  std::thread driver([&] {
    check(reports.wait("ready", 30s).has_value(), "the test page loaded and reported");
    shell.emit("picture", qm::to_compact(qm::Json((art / "Card_Slow.png").string())));
    check(slow.wait_until_opened(20s), "the page asked for the picture on the slow folder");

    const size_t from = reports.size();
    shell.emit("ping", "null");
    check(reports.wait("pong", 10s, from).has_value(),
          "a page command is answered while the picture waits for its folder");
    check(main_thread_answers(shell, 10s), "work posted to the main thread runs meanwhile");
    check(!reports.has("picture"), "the picture is not answered before its folder answers");

    slow.release();
    auto picture = reports.wait("picture", 20s);
    check(picture && (*picture)["loaded"] == true, "the picture is shown once its folder answers");

    // Quit while another picture waits for its folder.
    shell.emit("picture", qm::to_compact(qm::Json((art / "Card_Late.png").string())));
    check(late.wait_until_opened(20s), "the page asked for another picture on the slow folder");
    shell.exit(0);
    for (int i = 0; i < 200 && !loop_ended; ++i) std::this_thread::sleep_for(50ms);
    check(loop_ended, "the loop ends on request while a picture waits for its folder");
    late.release();
  });

  qm::Result<int> ended = shell.run([&]() -> qm::Status {
    qm::shell::WindowOptions options;
    options.page = "index.html";
    options.title = "probe";
    return shell.create_window("main", options);
  });
  loop_ended = true;
  driver.join();
  check(ended.has_value() && *ended == 0, "the loop ended with the code asked for");
  std::cout << (qm::test::check_failures() == 0 ? "PASSED" : "FAILED") << std::endl;
  return qm::test::check_failures() == 0 ? 0 : 1;
}
