// A file's identity from its open handle: the volume's serial number and the
// file's index on it. The name itself is opened, so a link is never followed
// (and is not a regular file).

#include "platform/file_identity.h"

#include "platform/win32/wide.h"

namespace qm::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  win32::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

}  // namespace qm::platform
