#pragma once
// Whole-file reads for the setup's small text files.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::setup_detail {

// The file's bytes, or nothing when it cannot be opened or read (a folder
// included).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// The file as UTF-8 text: nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// Lines split at each line feed; a carriage return just before a line feed
// goes with it; a last line without a line feed counts; a final line feed
// makes no empty last line.
std::vector<std::string> split_lines(std::string_view text);

// Writes `bytes` to the file, creating or truncating it; nothing or the
// system's error text.
std::optional<std::string> write_file_bytes(const std::filesystem::path& path,
                                            std::string_view bytes);

// True when the last component's extension (the text after its last "."; a
// name whose only "." is its first character has none) equals `ext` without
// regard to ASCII case.
bool has_extension_ci(const std::filesystem::path& path, std::string_view ext);

}  // namespace qm::setup_detail
