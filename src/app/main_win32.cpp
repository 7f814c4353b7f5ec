// The Quillmark companion's Windows entry point. The web-view shell has no
// Windows build yet, so the application runs over the windowless shell: the
// command-line modes, the single-instance rule, the set-up hook and every
// background thread (token check, upload, automatic plugin install, update,
// folder watcher) run as they do on Linux, and no window or tray icon is
// shown. A web-view shell takes the windowless shell's place behind the same
// interface (shell/shell.h).

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "app/companion.h"
#include "platform/win32/wide.h"
#include "shell/headless_shell.h"

int wmain(int argc, wchar_t** argv) {
  // The command-line modes' lines end in a line feed alone, as on Linux.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(qm::platform::win32::narrow(argv[i]));
  qm::run_companion(std::make_unique<qm::shell::HeadlessShell>(), args);
}
