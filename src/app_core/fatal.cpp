#include "app_core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/worker.h"

namespace qm {

void fatal(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

void run_on_worker(const std::string& name, std::function<void()> work) {
  platform::Worker& worker = platform::process_worker(name);
  // Past the program's end the work is dropped.
  if (!worker.post(std::move(work)) && !worker.stopped()) {
    fatal("[companion] a thread could not be started");
  }
}

}  // namespace qm
