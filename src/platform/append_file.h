#pragma once
// A log file written by appending: every write lands at the file's end, also
// when another process appends to the same file meanwhile. A link at the
// file's name is not followed.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace qm::platform {

class AppendFile {
 public:
  // Opens (creating) `path` for appending; `empty_first` empties it before
  // the first write. Fails with the system's error description.
  static Result<AppendFile> open(const std::filesystem::path& path, bool empty_first);

  AppendFile(AppendFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Appends the bytes in one write.
  Status append(std::string_view bytes);

 private:
  explicit AppendFile(intptr_t fd) : m_fd(fd) {}
  intptr_t m_fd;  // a descriptor on Linux, a handle on Windows; -1 for none
};

}  // namespace qm::platform
