#include "platform/file_times.h"

#include "platform/win32/wide.h"

namespace qm::platform {

std::optional<std::filesystem::file_time_type> file_modified_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return win32::file_time_of(data.ftLastWriteTime);
  }
  // A link: the time of what it points at.
  win32::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  FILETIME written{};
  if (!GetFileTime(file.get(), nullptr, nullptr, &written)) return std::nullopt;
  return win32::file_time_of(written);
}

}  // namespace qm::platform
