#pragma once
// The service settings file `sync.json`: an optional replacement for the
// match service's base address and the saved token in its sealed form.
//
// As written: two-space indented JSON with the members "v" (always 1),
// "baseUrl" and "token" in that order, absent values as null, and no line
// break after the closing brace. As read: one JSON object whose "v" is 1, and
// whose "baseUrl" and "token" are strings or null; other members are ignored.
// A file that breaks any rule (not UTF-8, not JSON, text after the object, a
// member of the wrong type, a member named twice, another version) counts as
// no file at all.
//
// The file's path is one process-wide value, set once at start by
// `init_api_prefs_path` and only read afterwards; every reader reads the file
// afresh and no reader reports a failure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::account {

inline constexpr const char* kApiPrefsVariable = "QUILLMARK_API_PREFS";
inline constexpr size_t kApiPrefsMaxBytes = 1 << 20;

struct ApiPrefs {
  uint32_t v = 0;
  std::optional<std::string> base_url;
  std::optional<std::string> token;  // the sealed token as base64 text (or an older plain one)

  bool operator==(const ApiPrefs&) const = default;
};

// The record in the text; nothing when the file is not accepted.
std::optional<ApiPrefs> parse_api_prefs(std::string_view text);

// The file's exact text.
std::string api_prefs_text(const ApiPrefs& prefs);

// QUILLMARK_API_PREFS (untrimmed, when trimmed it is not blank), else
// `<data folder>/sync.json`, else nothing. Pure: takes the variable's value.
std::optional<std::filesystem::path> api_prefs_path_from(
    const std::optional<std::string>& variable,
    const std::optional<std::filesystem::path>& data_folder);

// Fixes the process-wide path from the environment and the data folder; a
// later call changes nothing.
void init_api_prefs_path(const std::optional<std::filesystem::path>& data_folder);

// The process-wide path: nothing before it is set, or when there is none.
std::optional<std::filesystem::path> api_prefs_path();

// The settings as the file holds them; the defaults (`v` 0, nothing else)
// when there is no path or the file is not accepted.
ApiPrefs read_api_prefs();

// Writes the whole file: "no tracker data folder to write into", "could not
// write the token file: {error}" or "could not replace the token file:
// {error}" on failure.
Status write_api_prefs(const ApiPrefs& prefs);

}  // namespace qm::account
