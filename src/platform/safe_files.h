#pragma once
// Reading and replacing whole files without following a link at the final
// name. A replacement goes to a fresh temporary sibling (created exclusively,
// never through an existing name), is flushed to disk and is then renamed
// over the target, so a reader sees the old file or the new one and a link
// planted at the target name is replaced, not written through.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::platform {

enum class FileAccess {
  standard,    // the user's usual new-file permissions
  owner_only,  // only the owner may read or write it
};

// The whole content of a regular file, read without following a link at its
// name. Fails with the system's error description (a link, a folder and a
// missing file all fail), or when the file holds more than `max_bytes`.
Result<std::string> read_file_no_follow(const std::filesystem::path& path, size_t max_bytes);

// Replaces (or creates) `target` with `bytes` through a temporary sibling and
// a rename. The parent folder must exist. Fails with the system's error
// description; the target is then unchanged and no temporary file is left.
Status replace_file_no_follow(const std::filesystem::path& target, std::string_view bytes,
                              FileAccess access = FileAccess::standard);

}  // namespace qm::platform
