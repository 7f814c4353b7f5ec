#pragma once
// Small probes of the game folder and the plugin's files. Probes never fail:
// a probe that cannot be made answers false, 0 or nothing. Paths below are
// relative to the game folder:
//
//   .corvanedecktracker-write-test   the write test's file, there only during the test
//   BepInEx/.bepinex-build           the BepInEx build that the setup installed
//   BepInEx/interop/                 the interop assemblies BepInEx generates
//   BepInEx/plugins/Quillmark/       the installed plugin
//
// The plugin's files ship in the folder "plugin" beside the executable; an
// installed Linux program also finds them in ../share/quillmark/plugin.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

inline constexpr std::string_view PINNED_BEPINEX_BUILD = "6.0.0-be.791";

inline constexpr const char* kWriteTestFile = ".corvanedecktracker-write-test";
inline constexpr const char* kBuildMarkerFile = "BepInEx/.bepinex-build";
inline constexpr const char* kBepinexCoreDll = "BepInEx/core/BepInEx.Unity.IL2CPP.dll";
inline constexpr const char* kInteropFolder = "BepInEx/interop";
inline constexpr const char* kInteropMainDll = "BepInEx/interop/Quarl.dll";
inline constexpr const char* kPluginFolder = "BepInEx/plugins/Quillmark";
inline constexpr std::array<const char*, 3> kPluginFiles = {
    "Quillmark.Plugin.dll", "CorvaneDeckTracker.Core.dll", "version.txt"};
// The largest plugin file that is compared or copied.
inline constexpr size_t kPluginFileMaxBytes = 64u * 1024 * 1024;

bool probe_writable(const std::filesystem::path& game_dir);
std::optional<std::filesystem::path> plugin_payload_dir();
// The payload folder beside a given executable (plugin_payload_dir uses the
// running one).
std::optional<std::filesystem::path> plugin_payload_dir_for(
    const std::optional<std::filesystem::path>& executable);

Status write_bepinex_build(const std::filesystem::path& game_dir);
std::optional<std::string> read_bepinex_build(const std::filesystem::path& game_dir);
uint32_t count_interop_dlls(const std::filesystem::path& game_dir);
bool interop_ready(const std::filesystem::path& game_dir);

std::filesystem::path plugin_dir(const std::filesystem::path& game_dir);
Status remove_plugin_dir(const std::filesystem::path& game_dir);
Status install_plugin_files(const std::filesystem::path& game_dir,
                            const std::filesystem::path& payload_dir);
std::optional<std::string> installed_plugin_version(const std::filesystem::path& game_dir);
std::optional<std::string> payload_plugin_version(const std::filesystem::path& payload_dir);
bool plugin_up_to_date(const std::filesystem::path& game_dir,
                       const std::filesystem::path& payload_dir);
bool files_identical(const std::filesystem::path& a, const std::filesystem::path& b);

std::optional<std::filesystem::path> plugin_removed_marker_path();
void mark_plugin_removed();

}  // namespace qm
