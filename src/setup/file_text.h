#pragma once
// Whole-file reads and writes for the setup's files. Reads take only regular
// files (a link is followed to one) and stop at a ceiling, so a pipe, a device
// or a huge file at a known name neither hangs nor exhausts the program.
// Writes never go through a link at the name: the file is replaced through a
// temporary sibling.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::setup_detail {

// The ceiling of a read that names none: the setup's markers, version texts
// and settings files are far smaller.
inline constexpr size_t kSetupFileMaxBytes = 16u * 1024 * 1024;

// The file's bytes, or nothing when it cannot be opened or read, is not a
// regular file, or holds more than `max_bytes`.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           size_t max_bytes = kSetupFileMaxBytes);

// The file as UTF-8 text: nothing when it cannot be read (as above) or is not
// UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          size_t max_bytes = kSetupFileMaxBytes);

// Lines split at each line feed; a carriage return just before a line feed
// goes with it; a last line without a line feed counts; a final line feed
// makes no empty last line.
std::vector<std::string> split_lines(std::string_view text);

// Writes `bytes` as the file's whole content, creating or replacing it (a
// link at the name is replaced, never written through); nothing or the
// system's error text. The parent folder must exist.
std::optional<std::string> write_file_bytes(const std::filesystem::path& path,
                                            std::string_view bytes);

// True when the last component's extension (the text after its last "."; a
// name whose only "." is its first character has none) equals `ext` without
// regard to ASCII case.
bool has_extension_ci(const std::filesystem::path& path, std::string_view ext);

}  // namespace qm::setup_detail
