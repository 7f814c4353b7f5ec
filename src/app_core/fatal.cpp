#include "app_core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qm {

void fatal(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace qm
