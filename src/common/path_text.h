#pragma once
// How paths are shown: every path that reaches a page or a log line is its
// text with anything that is not valid Unicode replaced by U+FFFD. The path
// itself keeps its raw name for every file-system call.

#include <filesystem>
#include <string>

namespace qm {

std::string path_display(const std::filesystem::path& path);

// A path from UTF-8 text (the pages and the settings files speak UTF-8).
std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace qm
