#include "setup/wide_text.h"

#include <cstdint>
#include <string>

#include "common/text.h"

namespace qm {

std::vector<char16_t> to_wide(std::string_view text) {
  const std::string valid = to_utf8_lossy(text);
  std::vector<char16_t> out;
  out.reserve(valid.size() + 1);
  for (size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    uint32_t cp = 0;
    size_t length = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b < 0xE0) {
      cp = b & 0x1Fu;
      length = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0Fu;
      length = 3;
    } else {
      cp = b & 0x07u;
      length = 4;
    }
    for (size_t k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3Fu);
    }
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  out.push_back(0);
  return out;
}

}  // namespace qm
