// Folders below the top one are walked one name at a time; a name that is a
// reparse point (a symbolic link or a junction) is refused, a missing folder
// is made. Each folder walked is held open, without delete sharing, until the
// file is written, so none of them can be swapped for a link meanwhile.

#include "platform/contained_files.h"

#include <vector>

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

bool plain_relative(const std::filesystem::path& relative) {
  if (relative.empty() || relative.has_root_path()) return false;
  for (const std::filesystem::path& part : relative) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// Opens each folder of `parts` below `top` in turn, making the missing ones,
// and keeps them open in `held`.
Status hold_folders_below(const std::filesystem::path& top, const std::filesystem::path& parts,
                          std::vector<win32::Handle>& held) {
  std::filesystem::path at = top;
  std::filesystem::path walked;
  for (const std::filesystem::path& part : parts) {
    at /= part;
    walked /= part;
    DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(at.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return make_error(win32::error_text(GetLastError()));
      }
      attributes = GetFileAttributesW(at.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) return make_error(win32::error_text(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return make_error(walked.generic_string() + " is a link, which is not followed");
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return make_error(win32::error_text(ERROR_DIRECTORY));
    // Opened as itself, never through a link, and kept from being renamed or
    // deleted while it is held.
    win32::Handle folder(CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    if (!folder.valid()) return make_error(win32::error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder.get(), &info)) {
      return make_error(win32::error_text(GetLastError()));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return make_error(walked.generic_string() + " is a link, which is not followed");
    }
    held.push_back(std::move(folder));
  }
  return ok();
}

}  // namespace

Status create_folders_below(const std::filesystem::path& top,
                            const std::filesystem::path& relative) {
  if (!plain_relative(relative)) return make_error(win32::error_text(ERROR_INVALID_PARAMETER));
  std::vector<win32::Handle> held;
  return hold_folders_below(top, relative, held);
}

Status replace_file_below(const std::filesystem::path& top, const std::filesystem::path& relative,
                          std::string_view bytes, FileAccess access) {
  if (!plain_relative(relative)) return make_error(win32::error_text(ERROR_INVALID_PARAMETER));
  std::vector<win32::Handle> held;
  if (Status folders = hold_folders_below(top, relative.parent_path(), held); !folders) {
    return folders;
  }
  return replace_file_no_follow(top / relative, bytes, access);
}

}  // namespace qm::platform
