#pragma once
// Known folders. The data folder of the program is the local application data
// folder joined with "Quillmark" (on Linux the XDG data home).

#include <filesystem>
#include <optional>

namespace qm::platform {

// The user's local application data folder (%LOCALAPPDATA%; on Linux
// $XDG_DATA_HOME or ~/.local/share), or nothing when it cannot be had.
std::optional<std::filesystem::path> local_app_data();

// local_app_data() joined with "Quillmark".
std::optional<std::filesystem::path> data_folder();

// The temporary folder.
std::filesystem::path temp_folder();

// The running executable's full path, or nothing.
std::optional<std::filesystem::path> executable_path();

// A private per-user cache folder for downloads (created with owner-only
// access when missing), or nothing.
std::optional<std::filesystem::path> private_cache_folder();

}  // namespace qm::platform
