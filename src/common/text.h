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

// Combining marks kept on one character by `one_line_text`.
inline constexpr int kMaxCombiningMarks = 4;

// A text from outside made fit for one line of a message that reads as it
// was written: every control character (U+0000 to U+001F, U+007F, U+0080 to
// U+009F), the line and paragraph separators (U+2028, U+2029) and every
// bidirectional control (the marks U+200E, U+200F and U+061C, the
// embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069)
// replaced by U+FFFD, so that it stays on its line, keeps its order and
// carries no terminal escape; of the combining marks that follow one
// character, only the first `kMaxCombiningMarks` are kept, so that a pile of
// accents never draws over the lines around it. Ill-formed UTF-8 becomes
// U+FFFD.
std::string one_line_text(std::string_view text);

std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace qm
