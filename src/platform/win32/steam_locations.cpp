#include "platform/steam_locations.h"

#include "platform/win32/steam_registry.h"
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

namespace win32 {

std::optional<std::string> steam_user_path_under(HKEY root) {
  return read_registry_string(root, L"Software\\Valve\\Steam", L"SteamPath");
}

std::optional<std::string> steam_machine_install_path_under(HKEY root) {
  return read_registry_string(root, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath");
}

}  // namespace win32

std::optional<std::string> steam_user_path() {
  return win32::steam_user_path_under(HKEY_CURRENT_USER);
}

std::optional<std::string> steam_machine_install_path() {
  return win32::steam_machine_install_path_under(HKEY_LOCAL_MACHINE);
}

}  // namespace qm::platform
