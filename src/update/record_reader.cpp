#include "update/record_reader.h"

#include <charconv>
#include <system_error>

#include "update/release_records.h"

namespace qm::update {
namespace {

std::string struct_name(const Shape& shape) { return std::string("struct ") + shape.name; }

}  // namespace

std::string at_position(std::string_view text, size_t offset) {
  size_t line = 1, column = 0;
  if (offset > text.size()) offset = text.size();
  const size_t last = offset > 0 ? offset - 1 : 0;
  for (size_t i = 0; i < last; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column + 1);
}

Error RecordReader::fault(const std::string& what, size_t offset) const {
  return make_error(what + at_position(m_text, offset));
}

size_t RecordReader::value_end() {
  const size_t start = m_pos;
  skip_value();
  const size_t end = m_pos;
  m_pos = start;
  return end;
}

void RecordReader::skip_value() {
  const char c = peek();
  if (c == '"') {
    skip_string();
  } else if (c == '{' || c == '[') {
    int depth = 0;
    while (m_pos < m_text.size()) {
      const char d = m_text[m_pos];
      if (d == '"') {
        skip_string();
        continue;
      }
      ++m_pos;
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return;
      }
    }
  } else {
    while (m_pos < m_text.size() && !is_delimiter(m_text[m_pos])) ++m_pos;
  }
}

std::string RecordReader::read_string() {
  skip_ws();
  const size_t start = m_pos;
  skip_string();
  const Json value = Json::parse(m_text.substr(start, m_pos - start));
  return value.get<std::string>();
}

std::string_view RecordReader::read_token() {
  skip_ws();
  const size_t start = m_pos;
  skip_value();
  return m_text.substr(start, m_pos - start);
}

std::string RecordReader::describe_next() {
  const size_t start = (skip_ws(), m_pos);
  const char c = peek();
  std::string out;
  if (c == 'n') {
    out = "null";
  } else if (c == 't' || c == 'f') {
    out = c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '"') {
    out = "string \"" + capped_text(read_string()) + "\"";
  } else if (c == '[') {
    out = "sequence";
  } else if (c == '{') {
    out = "map";
  } else {
    const std::string_view token = read_token();
    const bool fraction = token.find_first_of(".eE") != std::string_view::npos;
    out = std::string(fraction ? "floating point `" : "integer `") + std::string(token) + "`";
  }
  m_pos = start;
  return out;
}

Error RecordReader::invalid_type(const std::string& expected) {
  const std::string found = describe_next();
  return fault("invalid type: " + found + ", expected " + expected, value_end());
}

bool RecordReader::is_delimiter(char c) {
  return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void RecordReader::skip_string() {
  ++m_pos;  // the opening quote
  while (m_pos < m_text.size() && m_text[m_pos] != '"') {
    if (m_text[m_pos] == '\\') ++m_pos;
    ++m_pos;
  }
  ++m_pos;  // the closing quote
}

Status read_record(RecordReader& in, const Shape& shape, const FieldReader& read_field) {
  const char c = in.peek();
  const size_t count = shape.fields.size();
  if (c == '{') {
    in.take('{');
    std::vector<bool> seen(count, false);
    while (in.peek() != '}') {
      const std::string key = in.read_string();
      const size_t key_end = in.pos();
      in.take(':');
      size_t index = count;
      for (size_t i = 0; i < count; ++i) {
        if (key == shape.fields[i]) index = i;
      }
      if (index == count) {
        in.skip_value();
      } else {
        if (seen[index]) return in.fault("duplicate field `" + key + "`", key_end);
        seen[index] = true;
        if (Status s = read_field(index); !s) return s;
      }
      if (in.peek() == ',') in.take(',');
    }
    in.take('}');
    for (size_t i = 0; i < count; ++i) {
      if (shape.required[i] && !seen[i]) {
        return in.fault(std::string("missing field `") + shape.fields[i] + "`", in.pos());
      }
    }
    return ok();
  }
  if (c == '[') {
    in.take('[');
    size_t index = 0;
    while (in.peek() != ']') {
      if (index == count) return in.fault("trailing characters", in.pos() + 1);
      if (Status s = read_field(index); !s) return s;
      ++index;
      if (in.peek() == ',') in.take(',');
    }
    in.take(']');
    for (size_t i = index; i < count; ++i) {
      if (shape.required[i]) {
        return in.fault("invalid length " + std::to_string(index) + ", expected " +
                            struct_name(shape) + " with " + std::to_string(count) + " elements",
                        in.pos());
      }
    }
    return ok();
  }
  return in.invalid_type(struct_name(shape));
}

Result<std::string> read_text(RecordReader& in) {
  if (in.peek() != '"') return in.invalid_type("a string");
  return in.read_string();
}

Result<std::optional<std::string>> read_optional_text(RecordReader& in) {
  if (in.peek() == 'n') {
    in.skip_value();
    return std::optional<std::string>();
  }
  Result<std::string> text = read_text(in);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

Result<bool> read_bool(RecordReader& in) {
  const char c = in.peek();
  if (c != 't' && c != 'f') return in.invalid_type("a boolean");
  in.skip_value();
  return c == 't';
}

Result<uint64_t> read_unsigned(RecordReader& in, uint64_t max, const char* type) {
  const char c = in.peek();
  if (c != '-' && (c < '0' || c > '9')) return in.invalid_type(type);
  const size_t end = in.value_end();
  const std::string found = in.describe_next();
  const std::string_view token = in.read_token();
  if (token.find_first_of(".eE") != std::string_view::npos) {
    return in.fault("invalid type: " + found + ", expected " + type, end);
  }
  if (token.front() == '-') {
    return in.fault("invalid value: " + found + ", expected " + type, end);
  }
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || ptr != token.data() + token.size()) {
    // Past 64 bits a JSON number can only be held as a float.
    return in.fault("invalid type: floating point `" + std::string(token) + "`, expected " + type,
                    end);
  }
  if (value > max) return in.fault("invalid value: " + found + ", expected " + type, end);
  return value;
}

// The strict reader checks the syntax, the nesting depth and the text after
// the value; the records are then read from the accepted text.
Status check_syntax(std::string_view text) {
  Result<Json> parsed = parse_json_strict(text, {Bom::refuse, Duplicates::last_wins});
  if (parsed) return ok();
  const std::string& message = parsed.message();
  if (message.find("expected end of input") != std::string::npos) {
    const size_t at = message.rfind(" at line ");
    return make_error("trailing characters" + message.substr(at));
  }
  return parsed.error();
}

}  // namespace qm::update
