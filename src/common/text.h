#pragma once
// Small text helpers: UTF-8 validation and lossy conversion, Unicode trimming,
// ASCII case folding.

#include <string>
#include <string_view>

namespace qm {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends.
// U+FEFF (the byte-order mark) is not white space and stays.
std::string_view trim_unicode(std::string_view text);

// Removes ASCII white space (space, tab, CR, LF, FF, VT) from both ends.
std::string_view trim_ascii(std::string_view text);

// UTF-16 code units (as Windows keeps names and variables) as UTF-8 text, an
// unpaired surrogate taken as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-8 text as UTF-16 code units, every ill-formed sequence taken as U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view bytes);

std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace qm
