// The Quillmark companion's Windows entry point: the command-line modes run
// as on Linux, and the companion itself runs over the Windows shell, its
// windows holding WebView2 web views. Without a WebView2 runtime the shell
// says so (the log, one message box, and each window where its page would
// stand), and the tray, its menu and the background work go on.

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "app/companion.h"
#include "platform/win32/wide.h"
#include "shell/page_store.h"
#include "shell/win32/web_view.h"
#include "shell/win32/win32_shell.h"

int wmain(int argc, wchar_t** argv) {
  // The command-line modes' lines end in a line feed alone, as on Linux.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(qm::platform::win32::narrow(argv[i]));
  qm::shell::win32::EnvironmentFactory environment = [](qm::shell::win32::ViewEnvironmentConfig config) {
    return qm::shell::win32::make_webview2_environment(std::move(config));
  };
  qm::run_companion(std::make_unique<qm::shell::win32::Win32Shell>(qm::shell::embedded_pages(),
                                                                   std::move(environment)),
                    args);
}
