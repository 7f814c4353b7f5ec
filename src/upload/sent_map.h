#pragma once
// `sync/sent.json` in the data folder: which match folders the service
// accepted ("sent") or refused for good ("rejected"). A name that is a key is
// settled and never posted again; only the key matters, not its word.
//
// The file is one JSON object, its members in byte order of their names, one
// per line indented by two spaces, "{" and "}" on lines of their own and no
// line break after the "}".

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::upload {

// Keys ordered by the bytes of their UTF-8 text.
using SentMap = std::map<std::string, std::string>;

inline constexpr size_t kSentMapMaxBytes = 64u << 20;

std::filesystem::path sent_map_path(const std::filesystem::path& data_folder);
// Where a damaged file is moved before a new one is written.
std::filesystem::path damaged_sent_map_path(const std::filesystem::path& data_folder);

std::string sent_map_text(const SentMap& map);

// The map in the text; an error naming what is wrong with it.
Result<SentMap> parse_sent_map(std::string_view text);

struct SentMapLoad {
  enum class Kind {
    loaded,      // the file was read (or is not there yet: an empty map)
    unreadable,  // it is there but could not be read
    damaged,     // it was read but does not hold a map
  };
  Kind kind = Kind::loaded;
  SentMap map;
  std::string failure;  // for unreadable and damaged
};

SentMapLoad load_sent_map(const std::filesystem::path& path);

// Creates the folder and replaces the file; the system's description of the
// failure otherwise.
Status save_sent_map(const std::filesystem::path& path, const SentMap& map);

}  // namespace qm::upload
