#pragma once
// A scripted stand-in for what cannot exist here: Steam, the game with
// BepInEx in it, and the permission prompt, on a virtual clock. The game
// folder is a real folder: the fake game reads it at its launch as BepInEx
// would and writes its log lines into it at virtual times.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "setup/probes.h"
#include "setup/setup_platform.h"
#include "test_support/files.h"

namespace qm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class GameMode {
  normal,       // generates the interop assemblies, or loads the plugin and hooks in
  hookfail,     // the plugin's hooks fail
  no_quarl,     // interop generated without Quarl.dll
  silent,       // starts but writes nothing
  stubborn,     // ignores the close request
};

enum class Elevator { grants, declines, unavailable, never };

class FakeMachine {
 public:
  explicit FakeMachine(fs::path game_dir) : m_dir(std::move(game_dir)) {}

  // What the run asks of the machine.
  SetupPlatform platform(const ArchiveSource& archive, std::optional<fs::path> payload) {
    SetupPlatform p;
    p.resolve_game_dir = [this] { return resolution; };
    p.find_game = [this]() -> std::optional<uint32_t> {
      if (running) return 4242u;
      return std::nullopt;
    };
    p.hold_game = [this](uint32_t) -> std::unique_ptr<GameProcessHold> {
      struct Hold : GameProcessHold {
        FakeMachine* m;
        explicit Hold(FakeMachine* machine) : m(machine) {}
        void terminate() override {
          ++m->terminations;
          m->stop_game();
        }
      };
      return std::make_unique<Hold>(this);
    };
    p.request_game_close = [this] {
      ++close_requests;
      if (!running) return false;
      if (mode != GameMode::stubborn) stop_game();
      return true;
    };
    p.open_url = [this](const std::string& url) -> Result<int> {
      launches.push_back(url);
      if (launch_error) return make_error(*launch_error);
      if (launch_code != 0) return launch_code;
      if (game_starts) start_game();
      return 0;
    };
    p.probe_writable = [this](const fs::path& dir) { return !read_only && probe_writable(dir); };
    p.own_executable = []() -> Result<fs::path> { return fs::path("/opt/Quillmark/Quillmark"); };
    p.start_elevated = [this](const fs::path& exe, const std::vector<std::string>& args)
        -> Result<std::unique_ptr<ElevatedRun>> {
      elevations.push_back(exe.string());
      for (const auto& a : args) elevations.push_back(a);
      if (elevator == Elevator::unavailable) return make_error("no prompt");
      struct Run : ElevatedRun {
        FakeMachine* m;
        std::chrono::milliseconds done_at;
        Run(FakeMachine* machine, std::chrono::milliseconds at) : m(machine), done_at(at) {}
        std::optional<ElevationEnd> try_wait() override {
          if (m->elevator == Elevator::never || m->clock < done_at) return std::nullopt;
          if (m->elevator == Elevator::declines) return ElevationEnd::declined;
          m->read_only = false;
          return ElevationEnd::granted;
        }
      };
      return std::unique_ptr<ElevatedRun>(std::make_unique<Run>(this, clock + 500ms));
    };
    p.now = [this] { return SetupClock::time_point{} + std::chrono::hours(1) + clock; };
    p.sleep = [this](std::chrono::milliseconds d) { advance(d); };
    p.payload_dir = [payload] { return payload; };
    p.archive = archive;
    return p;
  }

  void advance(std::chrono::milliseconds d) {
    const auto until = clock + d;
    while (true) {
      auto next = std::min_element(m_events.begin(), m_events.end(),
                                   [](const auto& a, const auto& b) { return a.at < b.at; });
      if (next == m_events.end() || next->at > until) break;
      clock = next->at;
      auto action = std::move(next->action);
      m_events.erase(next);
      action();
    }
    clock = until;
  }

  // Schedules `action` at `delay` from now on the virtual clock.
  void at(std::chrono::milliseconds delay, std::function<void()> action) {
    m_events.push_back({clock + delay, std::move(action)});
  }

  void log_line(const std::string& line) {
    fs::create_directories(m_dir / "BepInEx");
    std::ofstream(m_dir / "BepInEx/LogOutput.log", std::ios::app | std::ios::binary) << line << "\r\n";
  }

  GameDirResolution resolution;
  GameMode mode = GameMode::normal;
  Elevator elevator = Elevator::grants;
  bool read_only = false;
  int launch_code = 0;
  // The opener could not be started: its reason.
  std::optional<std::string> launch_error;
  // False: the opener takes the launch and ends, and no game ever starts.
  bool game_starts = true;
  bool running = false;
  std::chrono::milliseconds clock{0};
  std::vector<std::string> launches;
  std::vector<std::string> elevations;
  int close_requests = 0;
  int terminations = 0;

 private:
  struct Event {
    std::chrono::milliseconds at;
    std::function<void()> action;
  };

  void stop_game() {
    running = false;
    ++m_session;  // lines still scheduled belong to the ended session
  }

  void start_game() {
    running = true;
    const int session = ++m_session;
    auto line = [this, session](std::chrono::milliseconds delay, std::string text) {
      at(delay, [this, session, text] {
        if (m_session == session) log_line(text);
      });
    };
    if (mode == GameMode::silent) return;
    line(1s, "[Message:   BepInEx] BepInEx 6.0.0-be.791 - CorvaneTCG (Preloader)");
    if (!fs::is_regular_file(m_dir / "BepInEx/interop/Quarl.dll")) {
      line(3s, "[Message: Il2CppInteropManager] Generating interop assemblies");
      at(25s, [this, session] {
        if (m_session != session) return;
        if (mode != GameMode::no_quarl) write_file(m_dir / "BepInEx/interop/Quarl.dll", "q");
        write_file(m_dir / "BepInEx/interop/Il2Cppmscorlib.dll", "m");
        write_file(m_dir / "BepInEx/interop/UnityEngine.CoreModule.dll", "u");
      });
      line(26s, "[Message:   BepInEx] Chainloader startup complete");
      return;
    }
    std::string version = read_file(m_dir / kPluginFolder / "version.txt");
    while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) {
      version.pop_back();
    }
    while (!version.empty() && std::isspace(static_cast<unsigned char>(version.front()))) {
      version.erase(0, 1);
    }
    // A plugin without a version names none.
    if (!version.empty()) {
      line(2s, "[Info   :   BepInEx] Loading [Corvane Deck Tracker " + version + "]");
    }
    line(3s, mode == GameMode::hookfail ? "[Error  :Quillmark] Failed to install hooks"
                                        : "[Info   :Quillmark] Hooks installed: 7");
    line(4s, "[Message:   BepInEx] Chainloader startup complete");
  }

  fs::path m_dir;
  std::vector<Event> m_events;
  int m_session = 0;
};

}  // namespace qm::test
