#include "platform/steam_locations.h"

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

// A plain string value (REG_SZ only) of at most 1023 UTF-16 units.
std::optional<std::string> read_registry_string(HKEY root, const wchar_t* subkey,
                                                const wchar_t* value) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, subkey, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  size_t units = size / 2;
  if (size >= 2) --units;  // the closing 0
  return win32::narrow(std::wstring_view(buffer, units));
}

}  // namespace

std::optional<std::string> steam_user_path() {
  return read_registry_string(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath");
}

std::optional<std::string> steam_machine_install_path() {
  return read_registry_string(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam",
                              L"InstallPath");
}

}  // namespace qm::platform
