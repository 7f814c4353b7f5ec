#pragma once
// The signature over a release manifest and the rules the update check applies
// to its values. Pure functions of their arguments (and of the clock, for the
// deadline).
//
// The signing key is fixed when the program is built (`MANIFEST_KEY_ID`,
// `MANIFEST_PUBLIC_KEY`); nothing at run time can replace it. A build made
// without those settings refuses every manifest.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/release_records.h"

namespace qm::update {

struct ManifestKey {
  std::string id;          // "NNNN-NN"
  std::string public_b64;  // 32 bytes of Ed25519 public key, standard base64
};

// The key this build was made with (empty texts when none was set).
ManifestKey built_in_manifest_key();

// The eleven lines that are signed, joined by line feeds.
std::string manifest_signing_text(const Manifest& manifest);

// Nothing when the signature holds, otherwise one sentence.
Status verify_manifest_signature(const Manifest& manifest);
Status verify_manifest_signature(const Manifest& manifest, const ManifestKey& key);

// Standard base64 (RFC 4648 section 4) with exact padding and zero unused
// bits; white space and the URL-safe alphabet are refused.
std::optional<std::string> decode_base64_strict(std::string_view text);
std::string encode_base64(std::string_view bytes);

// An instant: seconds since 1970-01-01T00:00:00Z and nanoseconds past them.
struct Instant {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

Instant instant_of(std::chrono::system_clock::time_point time);

// An RFC 3339 date-time, or "The update manifest's deadline is not RFC 3339: {deadline}".
Result<Instant> parse_deadline(std::string_view deadline);

// The policy in force for the running version at `now`, or the deadline sentence.
Result<Policy> effective_policy(const Manifest& manifest, std::string_view running, Instant now);
Result<Policy> effective_policy(const Manifest& manifest, std::string_view running);

// True when the text holds anything but 0-9, a-f and A-F (false when empty).
bool has_non_hex_char(std::string_view text);

}  // namespace qm::update
