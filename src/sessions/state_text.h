#pragma once
// The buffer a state.json is read into. A large match is read at every
// change; read into a fresh string each time, its every page would be new to
// the process (the program gives large blocks pages of their own, which go
// back to the system when freed) and cost a fault as it is first written.
// So the text is read into the buffer of a state no longer held, when one
// fits it: a state's text, once shared, is kept to be read into when its
// last holder lets it go.
//
// Threads: every function may be called from any thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"

namespace qm {

// The whole content of the regular file at `path`, on the conditions of
// platform::read_regular_file (a link at the name is followed; a folder, a
// device or a pipe fails without blocking; its errors and its "The file is
// larger than {max_bytes} bytes."), with room past the bytes for a parser's
// look-ahead. Read into the kept buffer when that fits the file without
// being more than twice what it needs; else into a new one, with room for a
// slightly larger next version.
Result<std::string> read_state_file(const std::filesystem::path& path, size_t max_bytes);

// The text shared, for the replies made from it: once the last of them lets
// it go, its buffer is kept for the next read (the largest one only).
std::shared_ptr<const std::string> share_state_text(std::string text);

// Gives the kept buffer back to the system (after a large match, once a much
// smaller one follows).
void release_spare_state_text();

}  // namespace qm
