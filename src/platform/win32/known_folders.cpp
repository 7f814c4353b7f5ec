#include "platform/known_folders.h"

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <system_error>
#include <vector>

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> data_folder() {
  auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / "Quillmark";
}

std::filesystem::path temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, length));
}

std::optional<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// The cache folder in the data folder, created with an access list naming
// only the user; a link in its place is refused.
std::optional<std::filesystem::path> private_cache_folder() {
  const auto base = data_folder();
  if (!base) return std::nullopt;
  const std::filesystem::path dir = *base / "cache";
  std::error_code ec;
  std::filesystem::create_directories(*base, ec);
  win32::OwnerOnlySecurity owner_only;
  if (!CreateDirectoryW(dir.c_str(), owner_only.get()) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::nullopt;
  }
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  return dir;
}

}  // namespace qm::platform
