// The BepInEx.cfg editor on any text: reading the two log settings never
// fails; each edit changes exactly one line, inserts one line or appends its
// section at the end, and leaves every other line as it was; setting a value
// again changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "setup/bepinex_config.h"
#include "setup/file_text.h"

namespace {

using Lines = std::vector<std::string>;

void require(bool condition) {
  if (!condition) std::abort();
}

// `after` is `before` with one line replaced by `line`, with `line` inserted,
// or with the section (an optional blank line, the header, `line`) appended.
void require_one_edit(const Lines& before, const Lines& after, const std::string& header,
                      const std::string& line) {
  if (after.size() == before.size()) {
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) {
        require(after[i] == line);
        ++changed;
      }
    }
    require(changed <= 1);
    return;
  }
  if (after.size() == before.size() + 1) {
    size_t i = 0;
    while (i < before.size() && after[i] == before[i]) ++i;
    require(after[i] == line);
    for (; i < before.size(); ++i) require(after[i + 1] == before[i]);
    return;
  }
  require(after.size() == before.size() + 2 || after.size() == before.size() + 3);
  for (size_t i = 0; i < before.size(); ++i) require(after[i] == before[i]);
  if (after.size() == before.size() + 3) require(after[before.size()].empty());
  require(after[after.size() - 2] == header && after.back() == line);
}

void set_and_check(Lines& lines, const char* section, const char* key) {
  const Lines before = lines;
  qm::set_ini_value(lines, section, key, "false");
  const std::string line = std::string(key) + " = false";
  require_one_edit(before, lines, "[" + std::string(section) + "]", line);
  Lines again = lines;
  qm::set_ini_value(again, section, key, "false");
  require(again == lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qm::read_log_settings(text);

  Lines lines = qm::setup_detail::split_lines(text);
  for (const std::string& line : lines) require(line.find('\n') == std::string::npos);
  set_and_check(lines, "Logging", "UnityLogListening");
  set_and_check(lines, "Logging.Console", "Enabled");

  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  (void)qm::read_log_settings(joined);
  return 0;
}
