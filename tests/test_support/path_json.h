#pragma once
// Paths inside expected JSON replies, on every system: the path's display
// text as it stands inside a JSON string (Windows separators escaped).

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/path_text.h"

namespace qm::test {

inline std::string json_path_text(const std::filesystem::path& path) {
  const std::string quoted = nlohmann::json(path_display(path)).dump();
  return quoted.substr(1, quoted.size() - 2);
}

// An expected reply written with "/" below a root: every "/" that follows an
// occurrence of `root_json` within the same JSON string becomes the system's
// own separator, as the program joins names.
inline std::string with_native_separators(std::string text, const std::string& root_json) {
  if constexpr (std::filesystem::path::preferred_separator == '/') return text;
  for (size_t at = text.find(root_json); at != std::string::npos; at = text.find(root_json, at)) {
    at += root_json.size();
    for (; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] == '/') {
        text.replace(at, 1, "\\\\");
        ++at;
      }
    }
  }
  return text;
}

}  // namespace qm::test
