#pragma once
// Writing a text as a JSON string, quotes included, for the writers that
// build JSON text by hand (the state document, the bridge's script literals).
//
// Both forms escape `"` and `\`, write newline, carriage return and tab as
// \n, \r and \t, and every other control character (U+0000 to U+001F) as
// \u00XX in lower-case hex; every other byte passes as it is, so the text
// must already be UTF-8.
//
// The script form is also safe inside script text: backspace and form feed
// are written \b and \f, '<' as \u003c (no "</script>" can come of it) and
// U+2028 and U+2029 as \u2028 and \u2029 (line ends inside a literal for
// older script engines).

#include <string>
#include <string_view>

namespace qm {

enum class JsonStringForm { plain, script };

// Appends `text` to `out` as a JSON string.
void append_json_string(std::string& out, std::string_view text,
                        JsonStringForm form = JsonStringForm::plain);

}  // namespace qm
