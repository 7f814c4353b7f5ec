#include "update/release_records.h"

#include <charconv>
#include <functional>
#include <limits>

#include "common/json_reader.h"
#include "common/text.h"

namespace qm::update {
namespace {

// Line and column (1-based, the column counted in bytes) of the byte just
// before `offset`, the last byte read when the fault was found.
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

// A reader over a text that the strict JSON reader has already accepted, so
// that every value is well formed; it keeps the byte offset of each value for
// the fault texts.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  Error fault(const std::string& what, size_t offset) const {
    return make_error(what + at_position(m_text, offset));
  }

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
  size_t value_end() {
    const size_t start = m_pos;
    skip_value();
    const size_t end = m_pos;
    m_pos = start;
    return end;
  }

  void skip_value() {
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

  std::string read_string() {
    skip_ws();
    const size_t start = m_pos;
    skip_string();
    const Json value = Json::parse(m_text.substr(start, m_pos - start));
    return value.get<std::string>();
  }

  std::string_view read_token() {
    skip_ws();
    const size_t start = m_pos;
    skip_value();
    return m_text.substr(start, m_pos - start);
  }

  // How a value looks in an "invalid type" fault.
  std::string describe_next() {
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

  Error invalid_type(const std::string& expected) {
    const std::string found = describe_next();
    return fault("invalid type: " + found + ", expected " + expected, value_end());
  }

 private:
  static bool is_delimiter(char c) {
    return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  void skip_string() {
    ++m_pos;  // the opening quote
    while (m_pos < m_text.size() && m_text[m_pos] != '"') {
      if (m_text[m_pos] == '\\') ++m_pos;
      ++m_pos;
    }
    ++m_pos;  // the closing quote
  }

  std::string_view m_text;
  size_t m_pos = 0;
};

struct Shape {
  const char* name;  // "Release"
  std::vector<const char*> fields;
  std::vector<bool> required;
};

std::string struct_name(const Shape& shape) { return std::string("struct ") + shape.name; }

using FieldReader = std::function<Status(size_t field)>;

// Reads one record in object or array form; `read_field` reads the value at
// the reader's position for the field with that index.
Status read_record(Reader& in, const Shape& shape, const FieldReader& read_field) {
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

Result<std::string> read_text(Reader& in) {
  if (in.peek() != '"') return in.invalid_type("a string");
  return in.read_string();
}

Result<std::optional<std::string>> read_optional_text(Reader& in) {
  if (in.peek() == 'n') {
    in.skip_value();
    return std::optional<std::string>();
  }
  Result<std::string> text = read_text(in);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

Result<bool> read_bool(Reader& in) {
  const char c = in.peek();
  if (c != 't' && c != 'f') return in.invalid_type("a boolean");
  in.skip_value();
  return c == 't';
}

Result<uint64_t> read_unsigned(Reader& in, uint64_t max, const char* type) {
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

constexpr const char* kPolicyNames[] = {"optional", "recommended", "required"};

Error unknown_variant(Reader& in, const std::string& name, size_t offset) {
  return in.fault("unknown variant `" + capped_text(name) +
                      "`, expected one of `optional`, `recommended`, `required`",
                  offset);
}

std::optional<Policy> policy_from_name(const std::string& name) {
  for (size_t i = 0; i < 3; ++i) {
    if (name == kPolicyNames[i]) return static_cast<Policy>(i);
  }
  return std::nullopt;
}

Result<std::optional<Policy>> read_optional_policy(Reader& in) {
  const char c = in.peek();
  if (c == 'n') {
    in.skip_value();
    return std::optional<Policy>();
  }
  if (c == '"') {
    const std::string name = in.read_string();
    const auto policy = policy_from_name(name);
    if (!policy) return unknown_variant(in, name, in.pos());
    return std::optional<Policy>(*policy);
  }
  if (c == '{') {
    const size_t end = in.value_end();
    in.take('{');
    if (in.peek() == '}') return in.fault("invalid type: map, expected map with a single key", end);
    const std::string name = in.read_string();
    const size_t name_end = in.pos();
    in.take(':');
    const auto policy = policy_from_name(name);
    if (!policy) return unknown_variant(in, name, name_end);
    if (in.peek() != 'n') return in.invalid_type("unit");
    in.skip_value();
    if (in.peek() != '}') return in.fault("invalid type: map, expected map with a single key", end);
    in.take('}');
    return std::optional<Policy>(*policy);
  }
  return in.fault("expected value", in.value_end());
}

Result<Asset> read_asset(Reader& in) {
  static const Shape shape{"Asset", {"name", "browser_download_url", "size"}, {true, true, false}};
  Asset asset;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        auto v = read_text(in);
        if (!v) return v.error();
        asset.name = std::move(*v);
        return ok();
      }
      case 1: {
        auto v = read_text(in);
        if (!v) return v.error();
        asset.browser_download_url = std::move(*v);
        return ok();
      }
      default: {
        auto v = read_unsigned(in, std::numeric_limits<uint64_t>::max(), "u64");
        if (!v) return v.error();
        asset.size = *v;
        return ok();
      }
    }
  });
  if (!s) return s.error();
  return asset;
}

Result<Release> read_release(Reader& in) {
  static const Shape shape{
      "Release", {"tag_name", "draft", "prerelease", "assets"}, {true, false, false, false}};
  Release release;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        auto v = read_text(in);
        if (!v) return v.error();
        release.tag_name = std::move(*v);
        return ok();
      }
      case 1:
      case 2: {
        auto v = read_bool(in);
        if (!v) return v.error();
        (field == 1 ? release.draft : release.prerelease) = *v;
        return ok();
      }
      default: {
        if (in.peek() != '[') return in.invalid_type("a sequence");
        in.take('[');
        while (in.peek() != ']') {
          auto asset = read_asset(in);
          if (!asset) return asset.error();
          release.assets.push_back(std::move(*asset));
          if (in.peek() == ',') in.take(',');
        }
        in.take(']');
        return ok();
      }
    }
  });
  if (!s) return s.error();
  return release;
}

Result<ManifestSignature> read_signature(Reader& in) {
  static const Shape shape{"ManifestSignature", {"alg", "key", "value"}, {true, true, true}};
  ManifestSignature sig;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    auto v = read_text(in);
    if (!v) return v.error();
    (field == 0 ? sig.alg : field == 1 ? sig.key : sig.value) = std::move(*v);
    return ok();
  });
  if (!s) return s.error();
  return sig;
}

Result<Manifest> read_manifest(Reader& in) {
  static const Shape shape{"Manifest",
                           {"schema", "version", "tag", "channel", "policy", "deadline",
                            "minSupportedVersion", "notesUrl", "url", "size", "sha256",
                            "signature"},
                           {true, true, true, false, false, false, false, false, true, true, true,
                            true}};
  Manifest m;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        auto v = read_unsigned(in, std::numeric_limits<uint32_t>::max(), "u32");
        if (!v) return v.error();
        m.schema = static_cast<uint32_t>(*v);
        return ok();
      }
      case 1:
      case 2:
      case 8:
      case 10: {
        auto v = read_text(in);
        if (!v) return v.error();
        std::string& slot = field == 1 ? m.version : field == 2 ? m.tag : field == 8 ? m.url : m.sha256;
        slot = std::move(*v);
        return ok();
      }
      case 3:
      case 5:
      case 6:
      case 7: {
        auto v = read_optional_text(in);
        if (!v) return v.error();
        std::optional<std::string>& slot = field == 3   ? m.channel
                                           : field == 5 ? m.deadline
                                           : field == 6 ? m.minSupportedVersion
                                                        : m.notesUrl;
        slot = std::move(*v);
        return ok();
      }
      case 4: {
        auto v = read_optional_policy(in);
        if (!v) return v.error();
        m.policy = *v;
        return ok();
      }
      case 9: {
        auto v = read_unsigned(in, std::numeric_limits<uint64_t>::max(), "u64");
        if (!v) return v.error();
        m.size = *v;
        return ok();
      }
      default: {
        auto v = read_signature(in);
        if (!v) return v.error();
        m.signature = std::move(*v);
        return ok();
      }
    }
  });
  if (!s) return s.error();
  return m;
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

}  // namespace

const char* policy_name(Policy policy) { return kPolicyNames[static_cast<size_t>(policy)]; }

std::string without_control_chars(std::string_view text) { return one_line_text(text); }

std::string capped_text(std::string_view text, size_t max_chars) {
  const std::string clean = without_control_chars(text);
  size_t chars = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return clean.substr(0, i) + "\u2026";
    ++chars;
  }
  return clean;
}

Result<std::vector<Release>> parse_release_list(std::string_view text) {
  if (Status s = check_syntax(text); !s) return s.error();
  Reader in(text);
  if (in.peek() != '[') return in.invalid_type("a sequence");
  in.take('[');
  std::vector<Release> releases;
  while (in.peek() != ']') {
    auto release = read_release(in);
    if (!release) return release.error();
    releases.push_back(std::move(*release));
    if (in.peek() == ',') in.take(',');
  }
  return releases;
}

Result<Manifest> parse_manifest(std::string_view text) {
  if (Status s = check_syntax(text); !s) return s.error();
  Reader in(text);
  return read_manifest(in);
}

}  // namespace qm::update
