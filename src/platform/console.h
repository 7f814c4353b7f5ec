#pragma once
// The command-line modes' output: a Windows program built for the desktop has
// no console of its own, so a mode joins the console of the program that
// started it (the terminal) before it prints. Elsewhere the terminal is
// inherited and nothing needs doing.

namespace qm::platform {

// Joins the parent's console when the standard output and error lead
// nowhere, and points them at it; output already redirected (a file, a pipe)
// stays where it goes. Lines then end in a bare line feed on every system. A
// failure (no parent console) is ignored.
void attach_parent_console();

}  // namespace qm::platform
