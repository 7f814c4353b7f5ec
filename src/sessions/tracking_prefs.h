#pragma once
// The opponent-hiding preference in `tracking.json`. The file is only read
// here, afresh on every call, so an edit takes effect at the next refresh.
// The answer is false only for a valid file with `v` 1 and `hideOpponent`
// false; every fault gives true.
//
// The file's path is one process-wide value, set once by
// `init_tracking_prefs_path` at start and never changed afterwards. It may be
// read from any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr const char* kTrackerPrefsVariable = "QUILLMARK_TRACKER_PREFS";

// A larger file is not read and counts as invalid.
inline constexpr size_t kTrackingPrefsMaxBytes = 64 * 1024;

// QUILLMARK_TRACKER_PREFS (untrimmed, when trimmed it is not blank), else
// `<data folder>/tracking.json`, else nothing. Pure: takes the variable's raw
// value.
std::optional<std::filesystem::path> tracking_prefs_path_from(
    const std::optional<std::string>& variable,
    const std::optional<std::filesystem::path>& data_folder);

// Sets the process-wide path from the environment and the data folder; a
// later call leaves the first value in place.
void init_tracking_prefs_path(const std::optional<std::filesystem::path>& data_folder);

// The process-wide path: nothing before it is set or when it was set to no
// path.
std::optional<std::filesystem::path> tracking_prefs_path();

// The preference as the process-wide path gives it.
bool hide_opponent();

// The preference read from the given file (true without a path).
bool hide_opponent_at(const std::optional<std::filesystem::path>& path);

// The preference from the file's text: `{"v":1,"hideOpponent":false}` or the
// array form `[1,false]`; no byte-order mark, no member named twice.
bool hide_opponent_from_text(std::string_view text);

}  // namespace qm
