#pragma once
// File modification times at the system's own resolution (nanoseconds on
// Linux, 100 ns on Windows). The standard library's times on Windows keep
// whole seconds, so a file rewritten within the same second would look
// unchanged.

#include <filesystem>
#include <optional>

namespace qm::platform {

// The last modification time of a file or folder, following a link at its
// name; nothing when it cannot be read.
std::optional<std::filesystem::file_time_type> file_modified_time(const std::filesystem::path& path);

}  // namespace qm::platform
