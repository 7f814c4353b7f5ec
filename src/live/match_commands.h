#pragma once
// The five commands the pages learn the match from: `read_live` on every
// refresh, `get_settings` and `set_sessions_root` for the sessions folder,
// `card_art` for the card pictures and `load_carddb` once for the card
// database; and the two operations they share with start-up:
// `ensure_sessions_watch` (keeps the folder watcher on the current sessions
// folder) and `allow_card_art_dir` (lets the pages load the card pictures).
//
// Threads: the bodies run on the thread that runs page commands, except
// `read_live`, which the pages reach through one worker thread that keeps
// its last reply (live/read_live_worker.h, live/reply_cache.h). Each state
// lock is held only to copy or store a value, except that the first card
// database build holds `card_db_cache` (a second caller waits and gets the
// same database) and starting or moving the watcher holds `sessions_watcher`
// (with `watched_root` taken inside it, never the other way round).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app_handle.h"
#include "app_core/app_state.h"
#include "carddb/card_art.h"
#include "carddb/card_db.h"
#include "common/json_reader.h"
#include "common/result.h"
#include "sessions/session_status.h"
#include "shell/command_table.h"

namespace qm {

using OptionalFolder = std::optional<std::filesystem::path>;

// The reply of `get_settings` and `set_sessions_root`.
struct SessionsRootInfo {
  std::optional<std::string> sessionsRoot;  // display text of the current folder
  std::optional<std::string> detected;      // what the folder rule gives now
  std::optional<std::string> dataRoot;      // the data folder
  bool exists = false;                      // the current folder is a folder
  RootSource source = RootSource::none;

  bool operator==(const SessionsRootInfo&) const = default;
};

OrderedJson sessions_root_info_json(const SessionsRootInfo& info);

// What the bodies ask of the rest of the system; tests put their own in.
struct MatchDataServices {
  std::function<OptionalFolder()> resolve_sessions_root;  // the folder rule
  std::function<OptionalFolder()> data_folder;            // <local app data>/Quillmark
  std::function<OptionalFolder()> user_profile;           // USERPROFILE, raw
  // The creation time of the running game process (Unix ms), or nothing.
  std::function<std::optional<uint64_t>()> game_start_ms;
  // Reads the status of a sessions folder; `known_art`, when not null, is its
  // card-art signature, already known.
  std::function<SessionStatus(const std::filesystem::path&, const std::optional<ArtInfo>* known_art)>
      read_status;
};

MatchDataServices default_match_data_services();

inline constexpr const char* kNoSessionsFolderText =
    "No sessions folder found yet. The plugin writes under %LOCALAPPDATA%\\Quillmark\\sessions as "
    "soon as it loads; meanwhile you can pick any folder to read.";

// Command bodies.
SessionStatus read_live(const AppHandle& app, AppState& state, const MatchDataServices& services);
SessionsRootInfo get_settings(AppState& state, const MatchDataServices& services);
// Fails with "Choose a folder first." or "That folder does not exist: {path}".
Result<SessionsRootInfo> set_sessions_root(const AppHandle& app, AppState& state,
                                           const std::string& path,
                                           const MatchDataServices& services);
CardArtPaths card_art(AppState& state, const std::vector<std::string>& keys);
// Built once per run; every later call gets the same database.
std::shared_ptr<const carddb::CardDatabase> load_carddb(AppState& state,
                                                        const MatchDataServices& services);

// Keeps the watcher on `folder` when it is an existing folder, on nothing
// otherwise. The first time there is a folder the watcher is started; when it
// cannot start, prints "[companion] folder watching failed: {error}" and
// tries again at the next call. A folder that was deleted and made again
// under the same path since the last call is watched anew.
void ensure_sessions_watch(const AppHandle& app, AppState& state, const OptionalFolder& folder);

// Adds the card-art folder of `sessions_root` to the folders the pages may
// load files from; a refusal prints
// "[companion] could not allow card art in {folder}: {error}".
void allow_card_art_dir(const AppHandle& app, const std::filesystem::path& sessions_root);

// Whether two folder paths name the same folder path for path (a trailing
// separator does not count).
bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);

void register_match_commands(shell::CommandTable& table, const AppHandle& app,
                             MatchDataServices services = default_match_data_services());

}  // namespace qm
