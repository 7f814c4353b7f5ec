#pragma once
// Reading a whole file, with the system's error text when it fails:
// "No such file or directory (os error 2)".

#include <filesystem>
#include <string>

#include "common/result.h"

namespace qm {

// The file's bytes, or an error whose message is "{message} (os error {code})"
// (a folder gives the system's "Is a directory" error).
Result<std::string> read_file_bytes_or_error(const std::filesystem::path& path);

// The file as UTF-8 text; bytes that are not UTF-8 give the error
// "stream did not contain valid UTF-8".
Result<std::string> read_file_utf8(const std::filesystem::path& path);

}  // namespace qm
