#pragma once
// The one shared, mutable application state. Eight independent parts, each
// behind its own mutex; threads that touch one part never wait for another.
//
// Lock rules: a part is locked only to copy or replace its value, except that
// the first card database build holds `card_db_cache` and starting the folder
// watcher holds `sessions_watcher`. The one nesting is `sessions_watcher` then
// `watched_root`. Operations on two parts take them one after the other.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app_core/guarded.h"

namespace qm {

namespace sessions {
class SessionsWatcher;
}
namespace carddb {
struct CardDatabase;
}

// The state of the plugin setup started from the user interface.
struct SetupRun {
  std::string progress;                  // the latest progress line
  std::optional<std::string> lastError;  // the failure sentence of the last run
  bool running = false;
};

// Where the current sessions folder came from.
enum class RootSource : uint8_t { override_ = 0, detected = 1, none = 2 };

const char* root_source_text(RootSource source);  // "override", "detected", "none"

// The live-match flags as kept here: whether a match is live, and the game
// screen (0 unknown, 1 home, 2 other, 3 battle).
struct StoredLiveFlags {
  bool live = false;
  uint8_t screen = 0;

  bool operator==(const StoredLiveFlags&) const = default;
};

// The plugin's presence as the tray last showed it: not known yet, present or
// absent, with the number of the refresh that found it, so that a refresh that
// started earlier never overwrites the answer of one that started later.
struct TrayPlugin {
  std::optional<bool> present;
  uint64_t refresh = 0;
};

struct AppState {
  AppState(std::optional<std::filesystem::path> root, RootSource source)
      : sessions_root(std::move(root)), root_source(source) {}

  Guarded<SetupRun> setup_state;
  Guarded<std::shared_ptr<sessions::SessionsWatcher>> sessions_watcher;
  Guarded<std::shared_ptr<const carddb::CardDatabase>> card_db_cache;
  Guarded<std::optional<std::filesystem::path>> sessions_root;
  Guarded<std::optional<std::filesystem::path>> watched_root;
  Guarded<StoredLiveFlags> live_flags;
  Guarded<RootSource> root_source;
  Guarded<TrayPlugin> tray_plugin;
};

// Process-wide cells beside the state.
// Written once by the start-up before any other thread exists.
bool advanced_mode();
void set_advanced_mode(bool on);

// The tray's overlay switch: flipped with one atomic exclusive-or.
bool overlays_forced();
void toggle_overlays_forced();

}  // namespace qm
