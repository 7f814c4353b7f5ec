#pragma once
// Text for the wide-string arguments of the setup's Windows calls.

#include <string_view>
#include <vector>

namespace qm {

// The text's UTF-16 code units followed by one 0 unit. Ill-formed UTF-8 is
// taken as U+FFFD; 0 units inside the text are not looked for.
std::vector<char16_t> to_wide(std::string_view text);

}  // namespace qm
