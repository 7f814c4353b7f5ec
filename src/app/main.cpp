// The Quillmark companion's entry point: the desktop shell, the command table
// and the window rules wired to it, then the start-up. Without a display the
// shell cannot start (no windows, no tray icon): the start then ends with the
// reason on the standard error stream and exit code 101, like any failed
// start, and does not keep the single-instance name.

#include <memory>
#include <string>
#include <vector>

#include "app/companion.h"
#include "platform/heap_memory.h"
#include "shell/linux/gtk_shell.h"

int main(int argc, char** argv) {
  // A reply, its message to a page and a match file read whole are the
  // only blocks this large: each goes back to the system when it is freed.
  qm::platform::keep_large_blocks_apart(256 * 1024);
  qm::run_companion(std::make_unique<qm::shell::GtkShell>(qm::shell::embedded_pages()),
                    std::vector<std::string>(argv, argv + argc));
}
