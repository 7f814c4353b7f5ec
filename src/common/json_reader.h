#pragma once
// The strict JSON reader every file and reply goes through.
//
// - After the value only JSON white space may follow.
// - Objects and arrays nest at most 128 deep.
// - A leading byte-order mark is handled as the caller says: each file has its
//   own rule (some strip exactly one, the others fail on it).
// - Untyped values (the plugin's documents) keep their object keys sorted by
//   their bytes at every depth, the last of duplicate keys winning; typed
//   records ask for duplicates to be refused.
// - A fault is described as "{message} at line {line} column {column}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qm {

using Json = nlohmann::json;               // keys sorted by bytes
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order (replies)

inline constexpr size_t kJsonMaxDepth = 128;

enum class Bom {
  strip_one,  // one leading EF BB BF is removed; a second one is a fault
  refuse,     // a leading byte-order mark is a fault
};

enum class Duplicates {
  last_wins,  // untyped values
  refuse,     // typed records: a key given twice is a fault
};

struct JsonParseOptions {
  Bom bom = Bom::refuse;
  Duplicates duplicates = Duplicates::last_wins;
};

// Parses one JSON value. The error is the fault description with its line and
// column, ready to be placed in a Part's sentence.
Result<Json> parse_json_strict(std::string_view text, JsonParseOptions options = {});

// The same for a document read as a value first and as a typed record after:
// `repeated_keys` receives each key that the top-level object gives more than
// once (the value keeps the last), so that the record can refuse its own
// members given twice.
Result<Json> parse_json_strict(std::string_view text, JsonParseOptions options,
                               std::vector<std::string>& repeated_keys);

// Compact text of a value. Invalid UTF-8 in strings becomes U+FFFD instead of
// throwing.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// An untyped value as an ordered one, keeping its (sorted) key order, so that
// it can be placed inside a reply built in record order.
OrderedJson to_ordered(const Json& value);

// Integer tests for typed records: the value when it is a JSON integer that
// fits the type (a number written with a fraction or an exponent never does).
std::optional<uint64_t> json_u64(const Json& value);
std::optional<int64_t> json_i64(const Json& value);
std::optional<uint32_t> json_u32(const Json& value);
std::optional<int32_t> json_i32(const Json& value);
std::optional<uint16_t> json_u16(const Json& value);
std::optional<uint8_t> json_u8(const Json& value);

}  // namespace qm
