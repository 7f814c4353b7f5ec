#include "sessions/screen_state.h"

#include "files/file_read.h"
#include "common/json_reader.h"
#include "common/text.h"

namespace qm {
namespace {

// The member `atMs` when it is an unsigned integer.
std::optional<uint64_t> at_ms_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("atMs");
  if (it == value.end()) return std::nullopt;
  return json_u64(*it);
}

bool before_start(const Json& value, std::optional<uint64_t> game_start_ms) {
  const auto at = at_ms_of(value);
  return at && game_start_ms && *at < *game_start_ms;
}

ScreenKind read_screen(const std::filesystem::path& root, std::optional<uint64_t> game_start_ms) {
  auto text = read_file_utf8(root / "screen.json", kSmallFileMaxBytes);
  if (!text) return ScreenKind::unknown;
  auto parsed = parse_json_strict(*text, {.bom = Bom::strip_one});
  if (!parsed) return ScreenKind::unknown;
  const Json& value = *parsed;
  if (before_start(value, game_start_ms)) return ScreenKind::unknown;
  if (!value.is_object()) return ScreenKind::unknown;
  const auto it = value.find("screen");
  if (it == value.end() || !it->is_string()) return ScreenKind::unknown;
  const std::string word = ascii_lower(it->get_ref<const std::string&>());
  if (word == "battle") return ScreenKind::battle;
  if (word == "other") return ScreenKind::other;
  if (word == "home") return ScreenKind::home;
  return ScreenKind::unknown;
}

}  // namespace

LiveFlags read_screen_state(const std::filesystem::path& root, const SessionStatus& status,
                            std::optional<uint64_t> game_start_ms) {
  LiveFlags flags;
  flags.screen = read_screen(root, game_start_ms);

  bool state_live = false;
  if (status.state) {
    const Json& state = *status.state;
    const auto ended = state.is_object() ? state.find("ended") : state.end();
    state_live = !(ended != state.end() && ended->is_boolean() && ended->get<bool>());
    if (state_live && status.state_modified_ms && game_start_ms) {
      state_live = *status.state_modified_ms >= *game_start_ms;
    }
  }
  const bool pending_live = status.pending && !before_start(*status.pending, game_start_ms);
  flags.live = state_live || pending_live;
  return flags;
}

}  // namespace qm
