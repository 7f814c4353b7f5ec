#pragma once
// Symbolic links for the tests that need one. On Windows a link is made with
// CreateSymbolicLinkW, unprivileged where the system allows it (developer
// mode), so these tests run on Windows itself. A link counts as made only
// when it stands at its name and leads to its target: Wine answers success
// and makes nothing, and the C++ library's own call is not implemented by
// mingw. Each maker gives nothing when the link stands, or the reason it does
// not, for the test to skip with:
//
//   QM_NEED_LINK(test::make_link(game / "BepInEx/config", outside));

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "test_support/wine.h"

namespace qm::test {

namespace links_detail {

#ifdef _WIN32
// The file or folder a name leads to, links followed; nothing when none.
inline std::optional<BY_HANDLE_FILE_INFORMATION> identity(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!got) return std::nullopt;
  return info;
}

inline bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#endif

inline std::optional<std::string> make(const std::filesystem::path& link,
                                       const std::filesystem::path& target, bool folder,
                                       bool dangling) {
  const std::string why = running_under_wine() ? "Wine makes no symbolic links"
                                               : "symbolic links cannot be made here";
#ifdef _WIN32
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    return why + " (error " + std::to_string(GetLastError()) + ")";
  }
  bool made = is_link(link);
  if (made && !dangling) {
    const auto at_link = identity(link);
    const auto at_target = identity(target);
    made = at_link && at_target &&
           at_link->dwVolumeSerialNumber == at_target->dwVolumeSerialNumber &&
           at_link->nFileIndexHigh == at_target->nFileIndexHigh &&
           at_link->nFileIndexLow == at_target->nFileIndexLow;
  }
  if (!made) {
    // Whatever the call left at the name goes.
    if (!RemoveDirectoryW(link.c_str())) DeleteFileW(link.c_str());
    return why + " (the link was not there after it was made)";
  }
  return std::nullopt;
#else
  std::error_code ec;
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  if (ec) return why + ": " + ec.message();
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) return why;
  if (!dangling && !std::filesystem::equivalent(link, target, ec)) return why;
  return std::nullopt;
#endif
}

}  // namespace links_detail

// A link at `link` to `target`, which exists: a folder link when it is a
// folder, else a file link.
inline std::optional<std::string> make_link(const std::filesystem::path& link,
                                            const std::filesystem::path& target) {
  std::error_code ec;
  return links_detail::make(link, target, std::filesystem::is_directory(target, ec), false);
}

// A folder link at `link` to `target`, which does not exist.
inline std::optional<std::string> make_dangling_link(const std::filesystem::path& link,
                                                     const std::filesystem::path& target) {
  return links_detail::make(link, target, true, true);
}

}  // namespace qm::test

// Stops the test, with the reason, when the link could not be made.
#define QM_NEED_LINK(made)                                                 \
  if (const std::optional<std::string> qm_link_missing = (made)) GTEST_SKIP() << *qm_link_missing
