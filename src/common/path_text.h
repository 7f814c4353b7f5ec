#pragma once
// How paths are shown: every path that reaches a page or a log line is its
// text with anything that is not valid Unicode replaced by U+FFFD. The path
// itself keeps its raw name for every file-system call.
//
// Text becomes a path only through path_from_utf8, and a path becomes text
// only through these helpers: the standard library's own conversions use the
// ANSI code page on Windows and throw on names that are not valid Unicode.

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

std::string path_display(const std::filesystem::path& path);

// The name as the system keeps it, as bytes: on Linux the raw bytes (which
// need not be UTF-8); on Windows its UTF-16 as UTF-8, an unpaired surrogate
// written as U+FFFD. Never throws.
std::string path_raw_text(const std::filesystem::path& path);

// The name as UTF-8 text when it is valid Unicode (well-formed UTF-8 on
// Linux, UTF-16 without an unpaired surrogate on Windows); nothing
// otherwise. Never throws.
std::optional<std::string> path_unicode_text(const std::filesystem::path& path);

// A path from UTF-8 text (the pages, the settings files and the environment
// speak UTF-8). On Windows ill-formed UTF-8 is taken as U+FFFD; on Linux the
// bytes are the name.
std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace qm
