#pragma once
// Which running program is the game: the executable names ("CorvaneTCG.exe",
// or only the name QUILLMARK_GAME_EXE gives), the name and class tests, and
// the game process in a process list.

#include <cstdint>
#include <functional>
#include <mutex>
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

// The start time of the game process, found once and kept while it runs: a
// kept process is answered again while the process under its id still runs,
// has the same start time and still passes the name test, so a refresh costs
// a look at one process instead of a snapshot of all. When it ends (or the
// names change) the next call takes a new snapshot. A snapshot that found no
// game (or none with a start time) answers every call for the same names for
// kAbsentRecheckMs, so that while no game runs the process list is searched
// at most once a second, however many pages poll. Safe to call from any
// thread.
class KeptGameProcess {
 public:
  // The running processes; it may leave out those whose executable name
  // fails the name test for the names given.
  using List =
      std::function<std::vector<platform::ProcessInfo>(const std::vector<std::string>& names)>;
  using Lookup = std::function<std::optional<platform::ProcessInfo>(uint32_t)>;
  // A monotonic clock in milliseconds.
  using Clock = std::function<uint64_t()>;
  static constexpr uint64_t kAbsentRecheckMs = 1000;

  KeptGameProcess();
  KeptGameProcess(List list, Lookup lookup, Clock clock = steady_ms);

  // Unknown when no game process runs or its start time cannot be read.
  std::optional<uint64_t> start_ms(const std::vector<std::string>& names);

  static uint64_t steady_ms();

 private:
  List m_list;
  Lookup m_lookup;
  Clock m_clock;
  std::mutex m_mutex;
  std::optional<platform::ProcessInfo> m_kept;
  std::vector<std::string> m_names;
  std::optional<uint64_t> m_absent_at;  // when the last snapshot found no game
};

}  // namespace qm
