#include "setup/setup_platform.h"

#include <thread>

#include "gamewindow/game_exe.h"
#include "gamewindow/game_window.h"
#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "setup/probes.h"

namespace qm {
namespace {

class HeldGame final : public GameProcessHold {
 public:
  explicit HeldGame(std::unique_ptr<platform::HeldProcess> process)
      : m_process(std::move(process)) {}
  void terminate() override { (void)m_process->terminate(); }

 private:
  std::unique_ptr<platform::HeldProcess> m_process;
};

class ElevatedChild final : public ElevatedRun {
 public:
  explicit ElevatedChild(std::unique_ptr<platform::RunningChild> child)
      : m_child(std::move(child)) {}
  std::optional<ElevationEnd> try_wait() override {
    const std::optional<int> code = m_child->try_wait();
    if (!code) return std::nullopt;
    if (*code == 0) return ElevationEnd::granted;
    if (*code == platform::kElevationDeclined) return ElevationEnd::declined;
    return ElevationEnd::failed;
  }

 private:
  std::unique_ptr<platform::RunningChild> m_child;
};

}  // namespace

SetupPlatform default_setup_platform() {
  SetupPlatform p;
  p.resolve_game_dir = [] { return resolve_game_dir(); };
  p.find_game = []() -> std::optional<uint32_t> {
    const GameProcess game = find_game_process();
    if (!game.found) return std::nullopt;
    return game.pid;
  };
  p.hold_game = [](uint32_t pid) -> std::unique_ptr<GameProcessHold> {
    auto held = platform::hold_process(pid);
    if (!held) return nullptr;
    return std::make_unique<HeldGame>(std::move(held));
  };
  p.request_game_close = [] {
    const auto window = find_game_hwnd();
    return window && platform::game_window_system().request_close(window->window);
  };
  p.open_url = [](const std::string& url) {
    return platform::open_url(url);
  };
  p.probe_writable = [](const std::filesystem::path& dir) { return probe_writable(dir); };
  p.own_executable = []() -> Result<std::filesystem::path> {
    auto exe = platform::executable_path();
    if (!exe) return make_error("the system did not report it");
    return *exe;
  };
  p.start_elevated = [](const std::filesystem::path& exe, const std::vector<std::string>& args)
      -> Result<std::unique_ptr<ElevatedRun>> {
    auto child = platform::start_elevated(exe, args);
    if (!child) return child.error();
    return std::unique_ptr<ElevatedRun>(std::make_unique<ElevatedChild>(std::move(*child)));
  };
  p.now = [] { return SetupClock::now(); };
  p.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  p.payload_dir = [] { return plugin_payload_dir(); };
  p.archive = pinned_archive_source();
  return p;
}

}  // namespace qm
