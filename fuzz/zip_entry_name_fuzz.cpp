// The archive entry name rule on any name: an accepted name gives plain
// components only (none empty, ".", "..", none holding a separator, a NUL or
// a ":"), and those components joined again pass the rule unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/bepinex_archive.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto parts = qm::checked_entry_parts(name);
  if (!parts) return 0;
  require(name.find('\0') == std::string_view::npos);
  require(name.find(':') == std::string_view::npos);
  require(name.empty() || (name.front() != '/' && name.front() != '\\'));
  std::string joined;
  for (const std::string& part : *parts) {
    require(!part.empty() && part != "." && part != "..");
    require(part.find_first_of(std::string_view("/\\\0:", 4)) == std::string::npos);
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  const auto again = qm::checked_entry_parts(joined);
  require(again && *again == *parts);
  return 0;
}
