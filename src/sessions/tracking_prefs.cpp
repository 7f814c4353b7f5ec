#include "sessions/tracking_prefs.h"

#include <atomic>
#include <mutex>

#include "common/env.h"
#include "files/file_read.h"
#include "common/json_reader.h"
#include "common/path_text.h"

namespace qm {
namespace {

struct TrackingPrefs {
  uint32_t v = 0;
  std::optional<bool> hide_opponent;
};

// Reads the record; nothing when it is invalid.
std::optional<TrackingPrefs> parse_tracking_prefs(std::string_view text) {
  auto parsed = parse_json_strict(text, {.bom = Bom::refuse, .duplicates = Duplicates::refuse});
  if (!parsed) return std::nullopt;
  const Json& value = *parsed;

  const Json* v = nullptr;
  const Json* hide = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("v"); it != value.end()) v = &*it;
    if (auto it = value.find("hideOpponent"); it != value.end()) hide = &*it;
  } else if (value.is_array()) {
    if (value.size() > 2) return std::nullopt;
    if (value.size() >= 1) v = &value[0];
    if (value.size() >= 2) hide = &value[1];
  } else {
    return std::nullopt;
  }

  TrackingPrefs prefs;
  if (v == nullptr) return std::nullopt;
  const auto version = json_u32(*v);
  if (!version) return std::nullopt;
  prefs.v = *version;
  if (hide != nullptr && !hide->is_null()) {
    if (!hide->is_boolean()) return std::nullopt;
    prefs.hide_opponent = hide->get<bool>();
  }
  return prefs;
}

std::mutex g_init_mutex;
std::atomic<const std::optional<std::filesystem::path>*> g_path{nullptr};

}  // namespace

std::optional<std::filesystem::path> tracking_prefs_path_from(
    const std::optional<std::string>& variable,
    const std::optional<std::filesystem::path>& data_folder) {
  if (auto value = path_override(variable)) return path_from_utf8(*value);
  if (data_folder) return *data_folder / "tracking.json";
  return std::nullopt;
}

void init_tracking_prefs_path(const std::optional<std::filesystem::path>& data_folder) {
  std::lock_guard lock(g_init_mutex);
  if (g_path.load(std::memory_order_acquire) != nullptr) return;
  // Kept for the life of the process.
  auto* cell = new std::optional<std::filesystem::path>(
      tracking_prefs_path_from(env_raw(kTrackerPrefsVariable), data_folder));
  g_path.store(cell, std::memory_order_release);
}

std::optional<std::filesystem::path> tracking_prefs_path() {
  const auto* cell = g_path.load(std::memory_order_acquire);
  if (cell == nullptr) return std::nullopt;
  return *cell;
}

bool hide_opponent() { return hide_opponent_at(tracking_prefs_path()); }

bool hide_opponent_at(const std::optional<std::filesystem::path>& path) {
  if (!path) return true;
  auto text = read_file_utf8(*path, kTrackingPrefsMaxBytes);
  if (!text) return true;
  return hide_opponent_from_text(*text);
}

bool hide_opponent_from_text(std::string_view text) {
  const auto prefs = parse_tracking_prefs(text);
  if (!prefs || prefs->v != 1) return true;
  return prefs->hide_opponent.value_or(true);
}

}  // namespace qm
