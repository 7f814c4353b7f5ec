#pragma once
// Semantic versions (Semantic Versioning 2.0.0) and the order the self-update
// uses, which also orders build metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::update {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build identifiers

  // The standard text form: "1.2.3-rc.1+build.5".
  std::string text() const;
};

// Parses the text exactly as it stands (no trimming, no leading "v").
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0. Pre-release by semantic-version precedence, then build
// metadata: none is lower than some; numeric identifiers compare by value and,
// at equal value, more leading zeros is higher; numeric is lower than
// alphanumeric; other identifiers by ASCII; a leading part is lower.
int compare_versions(const SemVer& a, const SemVer& b);

// True when `candidate` is strictly newer than `reference`. Both are trimmed
// of white space and of every leading "v" or "V" first; an unreadable one
// gives false.
bool is_newer_version(std::string_view candidate, std::string_view reference);

// The text less every leading "v" or "V".
std::string_view strip_leading_v(std::string_view text);

}  // namespace qm::update
