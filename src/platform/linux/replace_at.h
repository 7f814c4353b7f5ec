#pragma once
// The replacement of one file by name inside an open folder, shared by the
// Linux file writers.

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/safe_files.h"

namespace qm::platform {

// Replaces (or creates) `name` in the open folder `folder` with `bytes`
// through a fresh temporary sibling created exclusively, flushed to disk and
// renamed over the name; a link at the name is replaced, not followed.
// Fails with the system's error description and leaves no temporary file.
Status replace_file_at(int folder, const std::string& name, std::string_view bytes,
                       FileAccess access);

}  // namespace qm::platform
