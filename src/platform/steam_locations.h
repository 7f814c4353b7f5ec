#pragma once
// Where Steam says it is installed. On Windows these are two registry values:
// "SteamPath" under HKEY_CURRENT_USER\Software\Valve\Steam (written by Steam
// for the user) and "InstallPath" under
// HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Valve\Steam (written by its
// installer). On Linux Steam keeps the per-user value in its own file
// ~/.steam/registry.vdf, and ~/.steam/root links to the installation.
//
// Both answers are read afresh on every call; nothing is kept.

#include <optional>
#include <string>

namespace qm::platform {

// The per-user Steam folder text ("SteamPath"), unchanged; an empty value is
// an answer. Nothing when Steam has not recorded one.
std::optional<std::string> steam_user_path();

// The machine-wide Steam installation folder text ("InstallPath"), or
// nothing.
std::optional<std::string> steam_machine_install_path();

}  // namespace qm::platform
