#include "overlay_prefs/overlay_prefs.h"

#include <initializer_list>
#include <set>
#include <vector>

#include "common/env.h"
#include "files/file_read.h"
#include "files/json_save.h"
#include "common/path_text.h"
#include "common/text.h"

namespace qm {
namespace {

// The fields of a record written as an object (keys matched exactly, others
// skipped) or as an array in key order (missing elements at the end absent).
// A null pointer is an absent field; nothing when the value is no record.
std::optional<std::vector<const Json*>> record_fields(const Json& value,
                                                      std::initializer_list<const char*> keys) {
  std::vector<const Json*> out;
  if (value.is_object()) {
    for (const char* key : keys) {
      auto it = value.find(key);
      out.push_back(it == value.end() ? nullptr : &*it);
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > keys.size()) return std::nullopt;
    for (size_t i = 0; i < keys.size(); ++i) out.push_back(i < value.size() ? &value[i] : nullptr);
    return out;
  }
  return std::nullopt;
}

bool absent(const Json* field) { return field == nullptr || field->is_null(); }

struct StoredMode {
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<int32_t> x;
  std::optional<int32_t> y;
};

std::optional<StoredMode> read_stored_mode(const Json& value) {
  auto f = record_fields(value, {"width", "height", "x", "y"});
  if (!f) return std::nullopt;
  StoredMode out;
  for (int i = 0; i < 2; ++i) {
    const Json* field = (*f)[i];
    if (absent(field)) continue;
    auto v = json_u32(*field);
    if (!v) return std::nullopt;
    (i == 0 ? out.width : out.height) = v;
  }
  for (int i = 2; i < 4; ++i) {
    const Json* field = (*f)[i];
    if (absent(field)) continue;
    auto v = json_i32(*field);
    if (!v) return std::nullopt;
    (i == 2 ? out.x : out.y) = v;
  }
  return out;
}

std::optional<SheetMode> read_sheet_mode(const Json& value) {
  if (value.is_string()) return sheet_mode_from_text(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return sheet_mode_from_text(value.begin().key());
  }
  return std::nullopt;
}

ModePrefs validate_mode(SheetMode mode, const StoredMode& stored) {
  ModePrefs out;
  if (stored.width && *stored.width >= mode_min_width(mode) && *stored.width <= mode_max_width(mode) &&
      stored.height) {
    const uint32_t expected = mode_height_for_width(mode, *stored.width);
    const int64_t diff = static_cast<int64_t>(*stored.height) - static_cast<int64_t>(expected);
    if (diff >= -1 && diff <= 1) out.size = SheetSize{*stored.width, expected};
  }
  auto inside = [](int32_t v) { return v > -100000 && v < 100000; };
  if (stored.x && stored.y && inside(*stored.x) && inside(*stored.y)) {
    out.position = SheetPosition{*stored.x, *stored.y};
  }
  return out;
}

std::optional<SheetPrefs> read_stored_sheet(const Json& value) {
  auto f = record_fields(value, {"mode", "vertical", "horizontal"});
  if (!f) return std::nullopt;
  SheetPrefs out;
  if ((*f)[0] != nullptr) {
    auto mode = read_sheet_mode(*(*f)[0]);
    if (!mode) return std::nullopt;
    out.mode = *mode;
  }
  for (int i = 1; i < 3; ++i) {
    const Json* field = (*f)[i];
    if (absent(field)) continue;
    auto stored = read_stored_mode(*field);
    if (!stored) return std::nullopt;
    const SheetMode mode = i == 1 ? SheetMode::vertical : SheetMode::horizontal;
    out.for_mode(mode) = validate_mode(mode, *stored);
  }
  return out;
}

SheetPrefs read_v1_side(const Json& value) {
  auto stored = read_stored_mode(value);
  if (!stored) return {};
  SheetPrefs out;
  out.mode = SheetMode::vertical;
  out.vertical = validate_mode(SheetMode::vertical, *stored);
  return out;
}

// True when the top-level object names a key twice (inner objects may).
bool top_level_duplicate(std::string_view text) {
  bool duplicate = false;
  std::set<std::string> seen;
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event,
                                             nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  const nlohmann::json ignored = nlohmann::json::parse(text.begin(), text.end(), cb, false);
  (void)ignored;
  return duplicate;
}

Json mode_document(const ModePrefs& m) {
  if (!m.size && !m.position) return nullptr;
  Json out = Json::object();
  out["width"] = m.size ? Json(m.size->width) : Json(nullptr);
  out["height"] = m.size ? Json(m.size->height) : Json(nullptr);
  out["x"] = m.position ? Json(m.position->x) : Json(nullptr);
  out["y"] = m.position ? Json(m.position->y) : Json(nullptr);
  return out;
}

Json sheet_document(const SheetPrefs& s) {
  Json out = Json::object();
  out["mode"] = std::string(sheet_mode_text(s.mode));
  out["vertical"] = mode_document(s.vertical);
  out["horizontal"] = mode_document(s.horizontal);
  return out;
}

OrderedJson mode_settings(const ModePrefs& m) {
  OrderedJson out = OrderedJson::object();
  out["width"] = m.size ? OrderedJson(m.size->width) : OrderedJson(nullptr);
  out["x"] = m.position ? OrderedJson(m.position->x) : OrderedJson(nullptr);
  out["y"] = m.position ? OrderedJson(m.position->y) : OrderedJson(nullptr);
  return out;
}

OrderedJson sheet_settings(const SheetPrefs& s) {
  OrderedJson out = OrderedJson::object();
  out["mode"] = std::string(sheet_mode_text(s.mode));
  out["vertical"] = mode_settings(s.vertical);
  out["horizontal"] = mode_settings(s.horizontal);
  return out;
}

}  // namespace

SheetPrefs* OverlayPrefs::side(std::string_view name) {
  if (name == kLocalSide) return &local;
  if (name == kOpponentSide) return &opponent;
  return nullptr;
}

const SheetPrefs* OverlayPrefs::side(std::string_view name) const {
  return const_cast<OverlayPrefs*>(this)->side(name);
}

OverlayPrefs parse_overlay_prefs(std::string_view text) {
  auto parsed = parse_json_strict(text, JsonParseOptions{Bom::refuse, Duplicates::last_wins});
  if (!parsed) return {};
  const Json& doc = *parsed;
  if (doc.is_object() && top_level_duplicate(text)) return {};
  auto f = record_fields(doc, {"v", "local", "opponent"});
  if (!f || (*f)[0] == nullptr) return {};
  auto version = json_u32(*(*f)[0]);
  if (!version) return {};
  OverlayPrefs out;
  if (*version != 1 && *version != 2) return out;
  for (int i = 1; i < 3; ++i) {
    const Json* field = (*f)[i];
    if (absent(field)) continue;
    SheetPrefs& side = i == 1 ? out.local : out.opponent;
    if (*version == 2) {
      side = read_stored_sheet(*field).value_or(SheetPrefs{});
    } else {
      side = read_v1_side(*field);
    }
  }
  return out;
}

std::string overlay_prefs_text(const OverlayPrefs& prefs) {
  Json doc = Json::object();
  doc["v"] = 2;
  doc["local"] = sheet_document(prefs.local);
  doc["opponent"] = sheet_document(prefs.opponent);
  return doc.dump(2);
}

std::optional<std::filesystem::path> choose_overlay_prefs_path(
    const std::optional<std::string>& env_value,
    const std::optional<std::filesystem::path>& data_folder) {
  if (auto chosen = path_override(env_value)) return path_from_utf8(*chosen);
  if (data_folder) return *data_folder / "overlay.json";
  return std::nullopt;
}

OrderedJson overlay_settings_json(const OverlayPrefs& prefs,
                                  const std::optional<std::filesystem::path>& prefs_path) {
  OrderedJson out = OrderedJson::object();
  out["local"] = sheet_settings(prefs.local);
  out["opponent"] = sheet_settings(prefs.opponent);
  out["prefsPath"] = prefs_path ? OrderedJson(path_display(*prefs_path)) : OrderedJson(nullptr);
  out["minWidth"] = kVerticalMinWidth;
  out["maxWidth"] = kVerticalMaxWidth;
  out["horizontalMinWidth"] = kHorizontalMinWidth;
  out["horizontalMaxWidth"] = kHorizontalMaxWidth;
  return out;
}

void OverlayPrefsStore::load(const std::optional<std::string>& env_value,
                             const std::optional<std::filesystem::path>& data_folder) {
  auto chosen = choose_overlay_prefs_path(env_value, data_folder);
  if (!chosen) return;
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_path) m_path = *chosen;
    path = *m_path;
  }
  auto text = read_file_utf8(path, kOverlayPrefsMaxBytes);
  if (!text) return;
  OverlayPrefs loaded = parse_overlay_prefs(*text);
  std::lock_guard<std::mutex> guard(m_lock);
  m_prefs = loaded;
}

SheetMode OverlayPrefsStore::mode_pref(std::string_view side) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const SheetPrefs* s = m_prefs.side(side);
  return s ? s->mode : SheetMode::horizontal;
}

std::optional<SheetSize> OverlayPrefsStore::size_pref(std::string_view side, SheetMode mode) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const SheetPrefs* s = m_prefs.side(side);
  if (!s) return std::nullopt;
  return s->for_mode(mode).size;
}

std::optional<SheetPosition> OverlayPrefsStore::position_pref(std::string_view side,
                                                              SheetMode mode) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const SheetPrefs* s = m_prefs.side(side);
  if (!s) return std::nullopt;
  return s->for_mode(mode).position;
}

template <class F>
bool OverlayPrefsStore::change(std::string_view side, F&& f) {
  std::lock_guard<std::mutex> guard(m_lock);
  SheetPrefs* s = m_prefs.side(side);
  if (!s) return false;
  f(*s);
  return true;
}

void OverlayPrefsStore::set_width_pref(std::string_view side, SheetMode mode, uint32_t width) {
  const uint32_t w = clamp_mode_width(mode, width);
  const SheetSize size{w, mode_height_for_width(mode, w)};
  if (change(side, [&](SheetPrefs& s) { s.for_mode(mode).size = size; })) save();
}

void OverlayPrefsStore::clear_size_pref(std::string_view side, SheetMode mode) {
  if (change(side, [&](SheetPrefs& s) { s.for_mode(mode).size.reset(); })) save();
}

void OverlayPrefsStore::set_position_pref(std::string_view side, SheetMode mode, int32_t x,
                                          int32_t y) {
  if (change(side, [&](SheetPrefs& s) { s.for_mode(mode).position = SheetPosition{x, y}; })) save();
}

void OverlayPrefsStore::set_mode_pref(std::string_view side, SheetMode mode) {
  if (change(side, [&](SheetPrefs& s) { s.mode = mode; })) save();
}

void OverlayPrefsStore::reset() {
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_prefs = OverlayPrefs{};
    path = m_path;
  }
  if (path) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

OverlayPrefs OverlayPrefsStore::snapshot() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_prefs;
}

std::optional<std::filesystem::path> OverlayPrefsStore::path() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_path;
}

OrderedJson OverlayPrefsStore::settings_json() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return overlay_settings_json(m_prefs, m_path);
}

void OverlayPrefsStore::save() const {
  const auto target = path();
  if (!target) return;
  std::error_code ec;
  if (target->has_parent_path()) std::filesystem::create_directories(target->parent_path(), ec);
  // The text is made under the file's save turn, so two saves never write the
  // temporary file at once and the last one to run writes the newest store.
  (void)save_json_with(*target, [this] { return overlay_prefs_text(snapshot()); });
}

OverlayPrefsStore& overlay_prefs_store() {
  static OverlayPrefsStore store;
  return store;
}

void load_overlay_prefs(const std::optional<std::filesystem::path>& data_folder) {
  overlay_prefs_store().load(env_raw("QUILLMARK_OVERLAY_PREFS"), data_folder);
}
SheetMode mode_pref(std::string_view side) { return overlay_prefs_store().mode_pref(side); }
std::optional<SheetSize> size_pref(std::string_view side, SheetMode mode) {
  return overlay_prefs_store().size_pref(side, mode);
}
std::optional<SheetPosition> position_pref(std::string_view side, SheetMode mode) {
  return overlay_prefs_store().position_pref(side, mode);
}
void set_width_pref(std::string_view side, SheetMode mode, uint32_t width) {
  overlay_prefs_store().set_width_pref(side, mode, width);
}
void clear_size_pref(std::string_view side, SheetMode mode) {
  overlay_prefs_store().clear_size_pref(side, mode);
}
void set_position_pref(std::string_view side, SheetMode mode, int32_t x, int32_t y) {
  overlay_prefs_store().set_position_pref(side, mode, x, y);
}
void set_mode_pref(std::string_view side, SheetMode mode) {
  overlay_prefs_store().set_mode_pref(side, mode);
}
void reset_overlay_prefs() { overlay_prefs_store().reset(); }
OverlayPrefs overlay_prefs_snapshot() { return overlay_prefs_store().snapshot(); }

}  // namespace qm
