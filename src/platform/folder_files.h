#pragma once
// Reading a folder's regular files cheaply: one listing and one status call
// per entry, or one open, status and read per file on the folder's own
// descriptor.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// One file handed over by read_folder_files: its name (not joined to the
// folder) and its bytes or why they could not be read. The bytes are valid
// only during the call and are followed by at least the asked-for number of
// readable zero bytes.
using FolderFileTake = std::function<void(const std::filesystem::path& name,
                                          const Result<std::string_view>& bytes)>;

// Reads the entries of `folder` that are regular files (links followed) and
// whose name passes `wanted` (tested first), in listing order, and hands each
// to `take`. Only regular files are opened, without waiting on a pipe; a file
// that cannot be opened or read, or that holds more than `max_bytes`, is
// handed over with the error; an entry whose status cannot be read (a dangling
// link) is left out. False when the folder cannot be opened.
bool read_folder_files(const std::filesystem::path& folder,
                       bool (*wanted)(const std::filesystem::path& name), size_t max_bytes,
                       size_t zero_tail, const FolderFileTake& take);

}  // namespace qm::platform
