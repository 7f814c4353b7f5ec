#pragma once
// Reading BepInEx's output log, "BepInEx/LogOutput.log" in the game folder:
// whether the loader started, generated the interop assemblies, finished its
// chainloader, and which plugin version loaded with what hook result.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"

namespace qm {

inline constexpr const char* kBepinexOutputLog = "BepInEx/LogOutput.log";
inline constexpr const char* kBepinexErrorLog = "BepInEx/ErrorLog.log";
// The most of the log read by one scan: its last 512 KiB.
inline constexpr uint64_t kLogTailBytes = 524288;

struct LogScan {
  std::optional<std::string> loadedVersion;
  bool bepinexStarted = false;
  bool interopGenerating = false;
  bool chainloaderComplete = false;
  bool hooksInstalled = false;
  bool hooksFailed = false;
  bool operator==(const LogScan&) const = default;
};

// The lines of the text, tested one by one; the last line naming the plugin
// decides its version.
LogScan scan_log_text(std::string_view text);

// A log left over from an earlier session: what it held before a launch, so
// that only what was written after it counts.
struct LogBaseline {
  std::optional<platform::FileIdentity> file;  // nothing: no old log
  std::string head;  // its first bytes (up to 4 KiB): a file that no longer
                     // begins with them was written anew
};

// The file's identity now (nothing when there is no log).
LogBaseline log_baseline(const std::filesystem::path& log_file);

// At most the last `kLogTailBytes` of the log, lossy UTF-8; only the part
// written after `baseline` when the same file is still there; "" when it
// cannot be read.
std::string read_log_tail(const std::filesystem::path& log_file, const LogBaseline& baseline = {});

// At most the first `max_bytes` written after `baseline` (the whole file
// without one), raw; nothing when it cannot be read.
std::optional<std::string> read_log_head(const std::filesystem::path& log_file,
                                         const LogBaseline& baseline, uint64_t max_bytes);

// Scans the game folder's output log (what `read_log_tail` gives).
LogScan scan_bepinex_log(const std::filesystem::path& game_dir, const LogBaseline& baseline = {});

// The stop rule of the first launch, and of the second one.
bool chainloader_complete(const LogScan& scan);
bool hooks_settled(const LogScan& scan);

}  // namespace qm
