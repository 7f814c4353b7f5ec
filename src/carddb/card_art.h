#pragma once
// Card pictures: PNG files in the `cardart` folder beside the sessions folder,
// one per card, named after the card key passed through `sanitize_art_key`.
// That function is the only way a card key becomes part of a path, so a key
// sent by a page can never name a file outside the art folder.
//
// Everything here only reads the disk, keeps nothing between calls and may
// run on several threads at once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace qm {

// The art folder of a sessions folder: `cardart` in its parent folder. A
// trailing separator or a trailing "." does not make a folder its own parent;
// a root (or a path without a parent) gives the relative path `cardart`.
std::filesystem::path card_art_folder(const std::filesystem::path& sessions_root);

// The art file stem of a card key: ASCII letters, digits, `_` and `-` are
// kept; every other character (a Unicode scalar value, or one byte that is
// not part of valid UTF-8) becomes one `_`.
std::string sanitize_art_key(std::string_view key);

// Card key as the page sent it -> display text of its picture path.
using CardArtPaths = std::map<std::string, std::string>;

// For each key with a picture `<folder>/<stem>.png` that is an existing
// regular file, its entry. Never fails.
CardArtPaths lookup_card_art(const std::filesystem::path& folder,
                             const std::vector<std::string>& keys);

OrderedJson card_art_paths_json(const CardArtPaths& paths);

// The art signature: `version` changes whenever a picture is added, removed,
// renamed, resized or touched.
struct ArtInfo {
  std::string dir;      // display text of the art folder
  std::string version;  // 16 lowercase hexadecimal digits, or "empty"

  bool operator==(const ArtInfo&) const = default;
};

// Nothing when the folder is not an existing folder or cannot be listed.
std::optional<ArtInfo> card_art_signature(const std::filesystem::path& folder);

OrderedJson art_info_json(const ArtInfo& info);

// One picture as it enters the signature.
struct ArtRecord {
  std::string name;  // file stem, lossy UTF-8
  uint64_t size = 0;
  uint64_t modified_ms = 0;
};

// The 64-bit FNV-1a hash of the records in the given order, as 16 lowercase
// hexadecimal digits ("empty" for no records). The records are sorted first
// by `card_art_signature`.
std::string art_records_version(const std::vector<ArtRecord>& records);

}  // namespace qm
