#pragma once
// Which file a name stands for right now, and how long it is, so that a file
// kept from an earlier run can be told apart from one written afresh.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qm::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;  // the file's number on its device
  uint64_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (a link at the name is not
// followed), or nothing when there is none.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace qm::platform
