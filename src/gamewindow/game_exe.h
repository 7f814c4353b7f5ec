#pragma once
// Which running program is the game: the executable names ("CorvaneTCG.exe",
// or only the name QUILLMARK_GAME_EXE gives), the name and class tests, and
// the game process in a process list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace qm {

inline constexpr std::string_view kDefaultGameExe = "CorvaneTCG.exe";
inline constexpr std::string_view kGameWindowClass = "UnityWndClass";

// QUILLMARK_GAME_EXE trimmed of Unicode white space; nothing when unset, not
// Unicode or blank. Read afresh on every call.
std::optional<std::string> game_exe_override();
std::optional<std::string> game_exe_override_from(const std::optional<std::string>& value);

// The one-entry list: the override, else "CorvaneTCG.exe".
std::vector<std::string> game_exe_names();
std::vector<std::string> game_exe_names_for(const std::optional<std::string>& override_name);

// The class filter: "UnityWndClass" without an override, none with one.
std::optional<std::string> game_class_filter_for(const std::optional<std::string>& override_name);

// The text after the last '\' or '/' of an image path equals a name of the
// list in byte length and under ASCII-only case folding.
bool exe_name_matches(std::string_view image_path, const std::vector<std::string>& names);

// No filter, or the same length and equal under ASCII case folding.
bool class_matches(std::string_view class_name, const std::optional<std::string>& filter);

struct GameProcess {
  bool found = false;
  uint32_t pid = 0;
  bool operator==(const GameProcess&) const = default;
};

// The first process in the list whose executable name passes the name test.
GameProcess find_game_process_in(const std::vector<platform::ProcessInfo>& processes,
                                 const std::vector<std::string>& names);

// The game process among the running ones; (false, 0) when none.
GameProcess find_game_process();

}  // namespace qm
