#pragma once
// The overlay preferences: per side ("local", "opponent") the layout mode and,
// per mode, the size and place the user last gave the sheet. Held in one
// process-wide store, read once at start from overlay.json in the data folder
// (or the file QUILLMARK_OVERLAY_PREFS names), written whole after every
// change and deleted by a reset. Nothing here reports an error: a missing or
// damaged file gives the defaults, a value that fails its check is dropped and
// a failed write is ignored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "overlay_prefs/sheet_mode.h"

namespace qm {

struct SheetSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const SheetSize&) const = default;
};

struct SheetPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const SheetPosition&) const = default;
};

struct ModePrefs {
  std::optional<SheetSize> size;          // inner size; width in the mode's limits
  std::optional<SheetPosition> position;  // outer top-left corner
  bool operator==(const ModePrefs&) const = default;
};

struct SheetPrefs {
  ModePrefs vertical;
  ModePrefs horizontal;
  SheetMode mode = SheetMode::horizontal;

  ModePrefs& for_mode(SheetMode m) { return m == SheetMode::vertical ? vertical : horizontal; }
  const ModePrefs& for_mode(SheetMode m) const {
    return m == SheetMode::vertical ? vertical : horizontal;
  }
  bool operator==(const SheetPrefs&) const = default;
};

struct OverlayPrefs {
  SheetPrefs local;
  SheetPrefs opponent;

  SheetPrefs* side(std::string_view name);
  const SheetPrefs* side(std::string_view name) const;
  bool operator==(const OverlayPrefs&) const = default;
};

inline constexpr std::string_view kLocalSide = "local";
// A larger prefs file is not read: the store keeps what it holds.
inline constexpr size_t kOverlayPrefsMaxBytes = 64 * 1024;
inline constexpr std::string_view kOpponentSide = "opponent";

// The text of an overlay.json, read strictly: broken JSON, a byte-order mark,
// a missing `v` or a repeated top-level key give the defaults; an invalid side
// gives that side's defaults; a size or position that fails its check is
// dropped alone. Version 1 files (each side one vertical geometry) are read
// too.
OverlayPrefs parse_overlay_prefs(std::string_view text);

// The file text of a store: version 2, keys in byte order, two-space indent,
// no line feed at the end.
std::string overlay_prefs_text(const OverlayPrefs& prefs);

// The prefs file to use: QUILLMARK_OVERLAY_PREFS when it is Unicode and not
// blank (its value untrimmed), else overlay.json in the data folder, else none.
std::optional<std::filesystem::path> choose_overlay_prefs_path(
    const std::optional<std::string>& env_value,
    const std::optional<std::filesystem::path>& data_folder);

// The reply of the overlay commands (`OverlaySettings`).
OrderedJson overlay_settings_json(const OverlayPrefs& prefs,
                                  const std::optional<std::filesystem::path>& prefs_path);

// One store with its file. The program uses the process-wide one
// (`overlay_prefs_store()`); tests make their own.
class OverlayPrefsStore {
 public:
  // Chooses the path (the first one set stays for the life of the store) and
  // replaces the store from the file when it can be read.
  void load(const std::optional<std::string>& env_value,
            const std::optional<std::filesystem::path>& data_folder);

  SheetMode mode_pref(std::string_view side) const;
  std::optional<SheetSize> size_pref(std::string_view side, SheetMode mode) const;
  std::optional<SheetPosition> position_pref(std::string_view side, SheetMode mode) const;

  // Each setter changes the store (an unknown side changes nothing) and saves.
  void set_width_pref(std::string_view side, SheetMode mode, uint32_t width);
  void clear_size_pref(std::string_view side, SheetMode mode);
  void set_position_pref(std::string_view side, SheetMode mode, int32_t x, int32_t y);
  void set_mode_pref(std::string_view side, SheetMode mode);
  // Back to the defaults and the file deleted; nothing is written.
  void reset();

  OverlayPrefs snapshot() const;
  std::optional<std::filesystem::path> path() const;
  OrderedJson settings_json() const;

  // Writes the store to the file (called by the setters). The text is made
  // while the file's save turn is held, so the last save writes the newest
  // store.
  void save() const;

 private:
  template <class F>
  bool change(std::string_view side, F&& f);

  mutable std::mutex m_lock;
  OverlayPrefs m_prefs;
  std::optional<std::filesystem::path> m_path;  // set once
};

OverlayPrefsStore& overlay_prefs_store();

// The process-wide store, as the other overlay parts use it.
void load_overlay_prefs(const std::optional<std::filesystem::path>& data_folder);
SheetMode mode_pref(std::string_view side);
std::optional<SheetSize> size_pref(std::string_view side, SheetMode mode);
std::optional<SheetPosition> position_pref(std::string_view side, SheetMode mode);
void set_width_pref(std::string_view side, SheetMode mode, uint32_t width);
void clear_size_pref(std::string_view side, SheetMode mode);
void set_position_pref(std::string_view side, SheetMode mode, int32_t x, int32_t y);
void set_mode_pref(std::string_view side, SheetMode mode);
void reset_overlay_prefs();
OverlayPrefs overlay_prefs_snapshot();

}  // namespace qm
