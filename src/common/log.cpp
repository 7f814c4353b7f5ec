#include "common/log.h"

#include <cstdio>
#include <string>

namespace qm {

void log_line(std::string_view component, std::string_view text) {
  std::string line;
  line.reserve(component.size() + text.size() + 4);
  line += '[';
  line += component;
  line += "] ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qm
