#pragma once
// Reading a folder's regular files cheaply: one listing and one status call
// per entry.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qm::platform {

struct FolderFile {
  std::filesystem::path name;  // the entry's own name, not joined to the folder
  uint64_t size = 0;
  uint64_t modified_ms = 0;    // Unix milliseconds; a time before 1970 gives 0
};

// The entries of `folder` that are regular files (links followed) and whose
// name passes `wanted` (tested before the entry's status is read), in listing
// order. Entries whose status cannot be read are left out. Nothing when the
// folder cannot be opened.
std::optional<std::vector<FolderFile>> list_regular_files(
    const std::filesystem::path& folder, bool (*wanted)(const std::filesystem::path& name));

}  // namespace qm::platform
