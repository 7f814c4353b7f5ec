#pragma once
// The registry reads behind steam_locations.h, with the root key as a
// parameter: the program reads under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE,
// tests under a key of their own.

#include <windows.h>

#include <optional>
#include <string>

namespace qm::platform::win32 {

// "SteamPath" of root\Software\Valve\Steam.
std::optional<std::string> steam_user_path_under(HKEY root);

// "InstallPath" of root\SOFTWARE\WOW6432Node\Valve\Steam.
std::optional<std::string> steam_machine_install_path_under(HKEY root);

}  // namespace qm::platform::win32
