#pragma once
// The reading of the release host's records (update/release_records.h says
// the rules): a reader over a text the strict JSON reader has accepted, the
// record in object or array form and its typed fields, each fault with the
// place it was found.
//
// Threads: a reader belongs to the thread that reads the text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"

namespace qm::update {

// " at line {line} column {column}" (1-based, the column counted in bytes)
// of the byte just before `offset`, the last byte read when the fault was found.
std::string at_position(std::string_view text, size_t offset);

// A reader over a text that the strict JSON reader has already accepted, so
// that every value is well formed; it keeps the byte offset of each value for
// the fault texts.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : m_text(text) {}

  Error fault(const std::string& what, size_t offset) const;

  void skip_ws() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                     m_text[m_pos] == '\n' || m_text[m_pos] == '\r')) {
      ++m_pos;
    }
  }
  char peek() {
    skip_ws();
    return m_pos < m_text.size() ? m_text[m_pos] : '\0';
  }
  size_t pos() const { return m_pos; }
  bool at_end() {
    skip_ws();
    return m_pos >= m_text.size();
  }
  void take(char c) {
    skip_ws();
    if (m_pos < m_text.size() && m_text[m_pos] == c) ++m_pos;
  }

  // Offset one past the value that starts here (the position is not moved).
  size_t value_end();
  void skip_value();
  // The string that starts here, its escapes resolved.
  std::string read_string();
  // The text of the value that starts here.
  std::string_view read_token();

  // How a value looks in an "invalid type" fault.
  std::string describe_next();
  // "invalid type: {what is here}, expected {expected}" at the value's end.
  Error invalid_type(const std::string& expected);

 private:
  static bool is_delimiter(char c);
  void skip_string();

  std::string_view m_text;
  size_t m_pos = 0;
};

struct Shape {
  const char* name;  // "Release"
  std::vector<const char*> fields;
  std::vector<bool> required;
};

using FieldReader = std::function<Status(size_t field)>;

// Reads one record in object or array form; `read_field` reads the value at
// the reader's position for the field with that index.
Status read_record(RecordReader& in, const Shape& shape, const FieldReader& read_field);

Result<std::string> read_text(RecordReader& in);
Result<std::optional<std::string>> read_optional_text(RecordReader& in);  // null: none
Result<bool> read_bool(RecordReader& in);
// A JSON integer from 0 to `max`; `type` names it in faults ("u64").
Result<uint64_t> read_unsigned(RecordReader& in, uint64_t max, const char* type);

// The strict reader's verdict on the whole text, with "trailing characters"
// for text after the value.
Status check_syntax(std::string_view text);

}  // namespace qm::update
