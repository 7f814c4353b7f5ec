// The Quillmark companion's entry point.

#include <string>
#include <vector>

#include "app/startup.h"
#include "shell/headless_shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qm::StartupServices services = qm::default_startup_services();
  qm::shell::HeadlessShell shell;
  return qm::run(args, shell, services);
}
