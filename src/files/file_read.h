#pragma once
// Reading a whole file that comes from outside the program (written by the
// game, its plugin or the user): it must end at a regular file, and it is
// read up to a stated ceiling. A pipe, a device or a folder at the name is
// refused at once, never waited on or read without end.

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace qm {

// The file as UTF-8 text, up to `max_bytes`. A link at the name is followed.
// Fails with the system's error description, with "The file is larger than
// {max_bytes} bytes." past the ceiling, or with "stream did not contain valid
// UTF-8".
Result<std::string> read_file_utf8(const std::filesystem::path& path, size_t max_bytes);

}  // namespace qm
