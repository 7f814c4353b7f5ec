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

bool not_found(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Opens each folder of `parts` below `top` in turn, making the missing ones
// when `create` is set, and keeps them open in `held`. `missing` tells that a
// folder on the way is not there.
Status hold_folders_below(const std::filesystem::path& top, const std::filesystem::path& parts,
                          std::vector<win32::Handle>& held, bool create = true,
                          bool* missing = nullptr) {
  std::filesystem::path at = top;
  std::filesystem::path walked;
  for (const std::filesystem::path& part : parts) {
    at /= part;
    walked /= part;
    DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (!create) {
        if (missing != nullptr) *missing = not_found(code);
        return make_error(win32::error_text(code));
      }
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
                          std::string_view bytes, FileAccess access, bool make_folders) {
  if (!plain_relative(relative)) return make_error(win32::error_text(ERROR_INVALID_PARAMETER));
  std::vector<win32::Handle> held;
  if (Status folders = hold_folders_below(top, relative.parent_path(), held, make_folders);
      !folders) {
    return folders;
  }
  return replace_file_no_follow(top / relative, bytes, access);
}

namespace {

// Removes the entry at `path` whose attributes are `attributes`: a link (a
// symbolic link or a junction) is removed itself, never followed; a folder is
// emptied first.
Status remove_entry(const std::filesystem::path& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((path / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return make_error(win32::error_text(GetLastError()));
    } else {
      Status inner = ok();
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        inner = remove_entry(path / name, found.dwFileAttributes);
      } while (inner && FindNextFileW(search, &found));
      FindClose(search);
      if (!inner) return inner;
    }
  }
  const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed && !not_found(GetLastError())) return make_error(win32::error_text(GetLastError()));
  return ok();
}

}  // namespace

Status remove_below(const std::filesystem::path& top, const std::filesystem::path& relative) {
  if (!plain_relative(relative)) return make_error(win32::error_text(ERROR_INVALID_PARAMETER));
  std::vector<win32::Handle> held;
  bool missing = false;
  if (Status folders = hold_folders_below(top, relative.parent_path(), held, false, &missing);
      !folders) {
    if (missing) return ok();
    return folders;
  }
  const std::filesystem::path at = top / relative;
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (not_found(GetLastError())) return ok();
    return make_error(win32::error_text(GetLastError()));
  }
  return remove_entry(at, attributes);
}

}  // namespace qm::platform
