#pragma once
// Finding the game folder (the folder that holds "CorvaneTCG.exe") and
// keeping the folder that the user picked.
//
// Sources, in order, the first that yields a folder winning:
//   "env"   CORVANE_GAME_DIR, trimmed, not blank (not tested for the game);
//   "saved" the user's choice in game.json in the data folder;
//   "steam" the first Steam library whose "steamapps/common/Corvane TCG"
//           holds the game executable as a file;
//   "none"  no folder.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

// The setup's folder tests always use this name.
inline constexpr const char* kGameExeFile = "CorvaneTCG.exe";

// Reading stops past these sizes (a saved choice is a few hundred bytes,
// Steam's library list a few kilobytes); a larger file, or one that is not a
// regular file, counts as unreadable.
inline constexpr size_t kGameJsonMaxBytes = 64u * 1024;
inline constexpr size_t kLibraryFoldersMaxBytes = 4u * 1024 * 1024;

struct GameDirResolution {
  std::optional<std::filesystem::path> dir;  // absent exactly when source is "none"
  std::string source;                        // "env", "saved", "steam", "none" ("option" in a run)
};

// Reads the environment, game.json and Steam's locations afresh; never fails.
GameDirResolution resolve_game_dir();

// The folder meant by a typed or picked path, which may name the executable.
std::filesystem::path normalize_game_dir(const std::filesystem::path& path);

// Writes game.json; nothing or one error sentence.
Status save_game_dir(const std::filesystem::path& dir);

// The data folder joined with "game.json"; nothing without a data folder.
std::optional<std::filesystem::path> game_json_path();

// The library folders named by the "path" lines of libraryfolders.vdf, in
// the order in which they stand.
std::vector<std::filesystem::path> parse_library_folders(std::string_view text);

// The exact text that save_game_dir writes for `dir`.
std::string saved_game_dir_text(const std::filesystem::path& dir);

// The "gameDir" of a game.json text, or nothing when the text is not a valid
// saved choice.
std::optional<std::filesystem::path> parse_saved_game_dir(std::string_view text);

// The sources behind resolve_game_dir, each asked only when its turn comes.
struct GameDirSources {
  std::optional<std::string> env_value;          // CORVANE_GAME_DIR as Unicode text
  std::optional<std::filesystem::path> game_json;
  std::function<std::optional<std::string>()> steam_user_path;      // "SteamPath"
  std::function<std::optional<std::string>()> steam_machine_path;   // "InstallPath"
};

GameDirResolution resolve_game_dir_from(const GameDirSources& sources);

// game.json under an explicit data folder (save_game_dir uses the real one).
Status save_game_dir_to(const std::optional<std::filesystem::path>& game_json,
                        const std::filesystem::path& dir);

}  // namespace qm
