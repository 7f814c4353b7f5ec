#pragma once
// Environment variables. Each QUILLMARK_... variable is read where it is used;
// these helpers give the common ways of testing one. The pure forms take the
// value (or nothing for an unset variable) so tests never touch the process
// environment.

#include <optional>
#include <string>

namespace qm {

// The raw bytes of a variable, or nothing when it is unset.
std::optional<std::string> env_raw(const char* name);

// Whether the variable is set at all (the empty value counts).
bool env_present(const char* name);

// The variable as Unicode text: nothing when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// A path override: the value when, trimmed, it is not blank (the untrimmed
// value is returned); nothing otherwise.
std::optional<std::string> path_override(const std::optional<std::string>& value);

// A switch that is on unless its trimmed, lower-cased value is "0", "no",
// "off" or "false" (unset, not Unicode and blank count as on).
bool switch_not_off(const std::optional<std::string>& value);

// A switch that is off unless its trimmed, lower-cased value is "1", "on",
// "yes" or "true".
bool switch_on(const std::optional<std::string>& value);

}  // namespace qm
