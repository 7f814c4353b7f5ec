#include "common/json_string.h"

namespace qm {
namespace {

// Whether the byte at `i` starts U+2028 or U+2029 (E2 80 A8 / E2 80 A9).
bool line_separator_at(std::string_view text, size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonStringForm form) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool script = form == JsonStringForm::script;
  out += '"';
  size_t plain_from = 0;  // the start of the bytes not yet written, none escaped
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool escaped = c < 0x20 || c == '"' || c == '\\' ||
                         (script && (c == '<' || (c == 0xE2 && line_separator_at(text, i))));
    if (!escaped) continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': out += "\\u003c"; continue;
      case 0xE2:
        out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 2;
        plain_from = i + 1;
        continue;
      default: break;
    }
    if (script && c == '\b') {
      out += "\\b";
    } else if (script && c == '\f') {
      out += "\\f";
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

}  // namespace qm
