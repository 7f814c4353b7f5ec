#pragma once
// Background work prints one line per event on the standard error stream,
// prefixed with its component: "[overlay] could not ...". No levels, no times.

#include <string_view>

namespace qm {

// Writes "[component] text\n" to stderr in one write, so that lines from
// several threads never interleave.
void log_line(std::string_view component, std::string_view text);

}  // namespace qm
