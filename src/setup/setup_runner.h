#pragma once
// The setup run: takes a game folder from any state to one with the pinned
// BepInEx build installed and configured, the interop assemblies generated,
// the plugin installed and seen to load and hook in. Each step first tests
// whether its work is done and then skips it; each reports one line; the
// first failure ends the run with one sentence and nothing is rolled back.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/platform_texts.h"
#include "common/result.h"
#include "setup/setup_platform.h"

namespace qm {

inline constexpr const char* kSetupLockName = "Local\\CorvaneDeckTrackerSetup";
inline constexpr const char* kSetupLockHeldText =
    "Another Corvane Deck Tracker window is installing the plugin.";
// The failure when the plugin's files are not beside the executable.
inline std::string payload_missing_text() {
  return std::string(platform_texts().payload_missing);
}

struct SetupOptions {
  std::optional<std::filesystem::path> game_dir;  // used as it is, source "option"
  bool skip_launch = false;
};

// Receives each progress line (UTF-8, no line end), on the run's thread.
using SetupProgress = std::function<void(const std::string& line)>;

Status run_setup(const SetupOptions& options, const std::filesystem::path& payload_dir,
                 const SetupProgress& progress, const SetupPlatform& platform);

}  // namespace qm
