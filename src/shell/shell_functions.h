#pragma once
// The shell's own page-side functions ("shell:window.hide", the dialogs, the
// URL opener, window dragging) that every web-view shell offers: their
// argument reading and checks are the same everywhere; only hiding a window
// and starting a move differ by window system.

#include <functional>
#include <string>

#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/shell.h"

namespace qm::shell {

// What a shell does for the window functions, given the calling window's
// label. Both run on the main thread.
struct WindowFunctions {
  std::function<void(const std::string& window)> hide;
  // Starts moving the window with the button held since its press; an error
  // when no move can start now.
  std::function<Reply(const std::string& window)> start_dragging;
};

// The dialog options a page asks for ("title", "directory", "multiple",
// "defaultPath", "filters"; "message", "title", "kind", "buttons"); keys of
// the wrong type are left at their defaults.
FileDialogOptions file_dialog_options(const Json& args, bool save, const std::string& window);
MessageDialogOptions message_dialog_options(const Json& args, const std::string& window);

// Registers the shell functions in `table`. `shell` answers the dialogs and
// opens URLs; `permissions` (read at each call) limits the URL opener's
// schemes. Both must outlive the table.
void register_shell_functions(CommandTable& table, Shell& shell, const PermissionSet& permissions,
                              WindowFunctions window);

}  // namespace qm::shell
