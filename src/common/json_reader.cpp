#include "common/json_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace qm {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Position {
  size_t line = 1;
  size_t column = 0;
};

// Line and column (both 1-based, the column counted in bytes) of the byte just
// before `offset`: the last byte the reader took when it stopped.
Position position_of(std::string_view text, size_t offset) {
  Position pos;
  if (offset > text.size()) offset = text.size();
  const size_t at = offset > 0 ? offset - 1 : 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  pos.column += 1;
  return pos;
}

std::string describe(std::string_view message, std::string_view text, size_t offset) {
  const Position pos = position_of(text, offset);
  std::string out(message);
  out += " at line ";
  out += std::to_string(pos.line);
  out += " column ";
  out += std::to_string(pos.column);
  return out;
}

// Walks the text's structure (the text is known to be valid up to the point
// asked for) to find the byte offset just past the n-th object key string, or
// past the opener that first exceeds the depth limit.
struct StructureScan {
  std::string_view text;

  // Offset one past the closing quote of the key with the given index.
  size_t key_end(size_t key_index) const {
    std::vector<char> stack;
    bool expect_key = false;
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        const size_t start = i;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        if (expect_key && !stack.empty() && stack.back() == '{') {
          if (seen == key_index) return i + 1;
          ++seen;
          expect_key = false;
        }
        (void)start;
      } else if (c == '{') {
        stack.push_back('{');
        expect_key = true;
      } else if (c == '[') {
        stack.push_back('[');
        expect_key = false;
      } else if (c == '}' || c == ']') {
        if (!stack.empty()) stack.pop_back();
        expect_key = false;
      } else if (c == ',') {
        expect_key = !stack.empty() && stack.back() == '{';
      }
    }
    return text.size();
  }

  // Offset one past the opener at nesting level `depth` (1-based), if any.
  std::optional<size_t> opener_past_depth(size_t depth) const {
    size_t level = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
      } else if (c == '{' || c == '[') {
        if (++level > depth) return i + 1;
      } else if (c == '}' || c == ']') {
        if (level > 0) --level;
      }
    }
    return std::nullopt;
  }
};

// Builds the value through the SAX interface so that depth and duplicate keys
// are checked as the text is read.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(Duplicates duplicates, std::vector<std::string>* repeated)
      : m_duplicates(duplicates), m_repeated(repeated) {}

  Json result;
  enum class Stop { none, depth, duplicate, syntax } stop = Stop::none;
  std::string duplicate_key;
  size_t duplicate_index = 0;
  size_t syntax_offset = 0;
  std::string syntax_message;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!open(Json::object())) return false;
    return true;
  }
  bool key(string_t& k) override {
    Frame& frame = m_stack.back();
    const size_t index = m_key_count++;
    if (frame.value->contains(k)) {
      if (m_duplicates == Duplicates::refuse) {
        stop = Stop::duplicate;
        duplicate_key = k;
        duplicate_index = index;
        return false;
      }
      if (m_stack.size() == 1 && m_repeated != nullptr &&
          std::find(m_repeated->begin(), m_repeated->end(), k) == m_repeated->end()) {
        m_repeated->push_back(k);
      }
    }
    frame.pending_key = std::move(k);
    return true;
  }
  bool end_object() override {
    m_stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    m_stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    stop = Stop::syntax;
    syntax_offset = position;
    syntax_message = ex.what();
    return false;
  }

 private:
  struct Frame {
    Json* value;
    std::string pending_key;
  };

  Json* place(Json&& v) {
    if (m_stack.empty()) {
      result = std::move(v);
      return &result;
    }
    Frame& frame = m_stack.back();
    if (frame.value->is_array()) {
      frame.value->push_back(std::move(v));
      return &frame.value->back();
    }
    Json& slot = (*frame.value)[frame.pending_key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (m_stack.size() >= kJsonMaxDepth) {
      stop = Stop::depth;
      return false;
    }
    Json* slot = place(std::move(container));
    m_stack.push_back(Frame{slot, {}});
    return true;
  }

  Duplicates m_duplicates;
  std::vector<std::string>* m_repeated;  // top-level keys given twice, when asked for
  std::vector<Frame> m_stack;
  size_t m_key_count = 0;
};

// nlohmann's messages read "[json.exception.parse_error.101] parse error at
// line 1, column 2: syntax error while parsing value - ..."; keep what follows
// the position.
std::string clean_message(const std::string& what) {
  std::string_view text = what;
  const size_t bracket = text.find("] ");
  if (bracket != std::string_view::npos) text.remove_prefix(bracket + 2);
  const size_t colon = text.find(": ");
  if (text.rfind("parse error", 0) == 0 && colon != std::string_view::npos) {
    text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

}  // namespace

namespace {

Result<Json> parse_strict(std::string_view text, JsonParseOptions options,
                          std::vector<std::string>* repeated_keys) {
  std::string_view body = text;
  if (body.substr(0, kBom.size()) == kBom) {
    if (options.bom == Bom::strip_one) {
      body.remove_prefix(kBom.size());
    }
    if (body.substr(0, kBom.size()) == kBom) {
      return make_error(describe("expected value", body, 1));
    }
  }

  StrictBuilder builder(options.duplicates, repeated_keys);
  // nlohmann skips a leading byte-order mark on its own; any that is left here
  // was refused above, so what it sees starts with a real value or white space.
  const bool ok = Json::sax_parse(body, &builder, Json::input_format_t::json, true, false);
  if (ok) {
    // nlohmann's reader takes a NUL byte for the end of the input, so text
    // after one would pass unseen. A NUL is never valid JSON (inside a string
    // it must be escaped), and the reader already fails on one inside the
    // value, so one that is left here stands after the value.
    const size_t nul = body.find('\0');
    if (nul != std::string_view::npos) {
      return make_error(describe("trailing characters", body, nul + 1));
    }
    return std::move(builder.result);
  }

  switch (builder.stop) {
    case StrictBuilder::Stop::depth: {
      const auto offset = StructureScan{body}.opener_past_depth(kJsonMaxDepth);
      return make_error(describe("recursion limit exceeded", body, offset.value_or(body.size())));
    }
    case StrictBuilder::Stop::duplicate: {
      const size_t offset = StructureScan{body}.key_end(builder.duplicate_index);
      return make_error(
          describe("duplicate field `" + builder.duplicate_key + "`", body, offset));
    }
    case StrictBuilder::Stop::syntax:
      return make_error(describe(clean_message(builder.syntax_message), body,
                                 builder.syntax_offset));
    case StrictBuilder::Stop::none:
      break;
  }
  return make_error(describe("invalid JSON", body, body.size()));
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, JsonParseOptions options) {
  return parse_strict(text, options, nullptr);
}

Result<Json> parse_json_strict(std::string_view text, JsonParseOptions options,
                               std::vector<std::string>& repeated_keys) {
  repeated_keys.clear();
  return parse_strict(text, options, &repeated_keys);
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_ordered(*it);
      return out;
    }
    case Json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      for (const auto& item : value) out.push_back(to_ordered(item));
      return out;
    }
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::binary:
      return OrderedJson::binary(value.get_binary());
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return nullptr;
}

std::optional<uint64_t> json_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  return std::nullopt;
}

std::optional<int64_t> json_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(v);
    }
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

namespace {
template <class T>
std::optional<T> narrow_unsigned(const Json& value) {
  const auto v = json_u64(value);
  if (!v || *v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*v);
}
}  // namespace

std::optional<uint32_t> json_u32(const Json& value) { return narrow_unsigned<uint32_t>(value); }
std::optional<uint16_t> json_u16(const Json& value) { return narrow_unsigned<uint16_t>(value); }
std::optional<uint8_t> json_u8(const Json& value) { return narrow_unsigned<uint8_t>(value); }

std::optional<int32_t> json_i32(const Json& value) {
  const auto v = json_i64(value);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*v);
}

}  // namespace qm
