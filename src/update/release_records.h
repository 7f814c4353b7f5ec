#pragma once
// The two texts the self-update reads from the release host: the release list
// and a release's signed manifest (`release.json`).
//
// Reading rules shared by every record:
// - A record is a JSON object whose keys are matched exactly (after escapes
//   are resolved); keys it does not list are skipped with their values. A
//   listed key given twice, a missing required key and a value of the wrong
//   JSON type are faults; null stands for "absent" only where a field says so.
// - Unsigned fields take JSON integers only (1.0, 1e3 and -1 are faults).
// - Each record is also accepted as a JSON array of its field values in field
//   order; a short array leaves the optional fields that follow at their
//   defaults, a long one is a fault.
// - One fault makes the whole text unreadable. Faults read
//   "{what} at line {line} column {column}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm::update {

enum class Policy { optional, recommended, required };

// "optional", "recommended" or "required".
const char* policy_name(Policy policy);

struct Asset {
  std::string name;
  std::string browser_download_url;
  uint64_t size = 0;  // as the host reports it; nothing rests on it

  bool operator==(const Asset&) const = default;
};

struct Release {
  std::string tag_name;
  bool draft = false;
  bool prerelease = false;
  std::vector<Asset> assets;

  bool operator==(const Release&) const = default;
};

struct ManifestSignature {
  std::string alg;
  std::string key;
  std::string value;  // standard base64

  bool operator==(const ManifestSignature&) const = default;
};

struct Manifest {
  uint32_t schema = 0;
  std::string version;
  std::string tag;
  std::optional<std::string> channel;
  std::optional<Policy> policy;
  std::optional<std::string> deadline;
  std::optional<std::string> minSupportedVersion;
  std::optional<std::string> notesUrl;
  std::string url;
  uint64_t size = 0;
  std::string sha256;
  ManifestSignature signature;

  bool operator==(const Manifest&) const = default;
};

// The release list: one JSON array of releases, in the order of the text.
Result<std::vector<Release>> parse_release_list(std::string_view text);

// The text of `release.json` (already known to be UTF-8).
Result<Manifest> parse_manifest(std::string_view text);

// The text made fit for one line that reads as it was written
// (`one_line_text`): control characters, the line and paragraph separators
// and every bidirectional control (direction marks, embeddings, overrides,
// isolates) replaced by U+FFFD, and no more than a few combining marks kept
// on one character.
std::string without_control_chars(std::string_view text);

// A text taken from outside, made fit for a message line: control characters
// replaced as above, then at most `max_chars` characters, an ellipsis marking
// the cut.
std::string capped_text(std::string_view text, size_t max_chars = 80);

}  // namespace qm::update
