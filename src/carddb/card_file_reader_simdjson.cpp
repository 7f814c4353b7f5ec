// The card file reader over simdjson's validating parser. What simdjson
// accepts, the strict reader accepts too, with the same values; a few texts
// that the strict reader takes simdjson refuses (integers beyond 64 bits,
// numbers beyond a double's range). So every text it refuses is read again by
// the strict reader, which decides, and for the texts it accepts the record
// rules are applied here to its document.

#include <simdjson.h>

#include <array>
#include <limits>

#include "carddb/card_files.h"

namespace qm::carddb {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

static_assert(CardFileReader::kTailBytes >= simdjson::SIMDJSON_PADDING);

template <size_t N>
struct Members {
  std::array<element, N> value{};
  std::array<bool, N> present{};   // given and not null
  std::array<bool, N> null{};      // written as null

  void take(size_t i, element member) {
    if (member.is_null()) {
      null[i] = true;
    } else {
      present[i] = true;
      value[i] = member;
    }
  }
};

size_t index_of(std::string_view key, const std::vector<std::string_view>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return names.size();
}

// The record rules of raw_record.h on a parsed document: an object's members
// by exact name (a member given twice refuses the record), or an array of at
// most N values in declaration order.
template <size_t N>
bool open_record(element root, const std::vector<std::string_view>& names, Members<N>& out) {
  if (root.is_object()) {
    std::array<bool, N> seen{};
    const simdjson::dom::object members = root.get_object().value_unsafe();
    for (const simdjson::dom::key_value_pair field : members) {
      const size_t i = index_of(field.key, names);
      if (i == N) continue;
      if (seen[i]) return false;
      seen[i] = true;
      out.take(i, field.value);
    }
    return true;
  }
  if (root.is_array()) {
    const simdjson::dom::array items = root.get_array().value_unsafe();
    if (items.size() > N) return false;
    size_t i = 0;
    for (const element item : items) out.take(i++, item);
    return true;
  }
  return false;
}

template <size_t N>
bool text(const Members<N>& m, size_t i, std::optional<std::string>& out) {
  if (!m.present[i]) return true;
  if (!m.value[i].is_string()) return false;
  out.emplace(m.value[i].get_string().value_unsafe());
  return true;
}

// simdjson keeps every integer that fits 64 bits signed as one, so an
// unsigned one is out of range; a number with a fraction or an exponent is a
// double, as for the strict reader.
template <size_t N>
bool i64(const Members<N>& m, size_t i, std::optional<int64_t>& out) {
  if (!m.present[i]) return true;
  if (m.value[i].type() != element_type::INT64) return false;
  out = m.value[i].get_int64().value_unsafe();
  return true;
}

// A value as the strict reader builds it: a non-negative integer unsigned,
// the last of duplicate keys kept.
Json to_json(element value) {
  switch (value.type()) {
    case element_type::ARRAY: {
      Json out = Json::array();
      const simdjson::dom::array items = value.get_array().value_unsafe();
      for (const element item : items) out.push_back(to_json(item));
      return out;
    }
    case element_type::OBJECT: {
      Json out = Json::object();
      const simdjson::dom::object members = value.get_object().value_unsafe();
      for (const simdjson::dom::key_value_pair field : members) {
        out[std::string(field.key)] = to_json(field.value);
      }
      return out;
    }
    case element_type::INT64: {
      const int64_t v = value.get_int64().value_unsafe();
      if (v >= 0) return Json(static_cast<uint64_t>(v));
      return Json(v);
    }
    case element_type::UINT64:
      return Json(value.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return Json(value.get_double().value_unsafe());
    case element_type::STRING:
      return Json(std::string(value.get_string().value_unsafe()));
    case element_type::BOOL:
      return Json(value.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

std::optional<RawBase> raw_base_of(element root) {
  Members<13> m;
  if (!open_record(root, kBaseMembers, m)) return std::nullopt;
  RawBase base;
  const bool ok = text(m, 0, base.key) && text(m, 1, base.name) && text(m, 2, base.type) &&
                  text(m, 3, base.cardSet) && text(m, 4, base.cardNumber) &&
                  text(m, 5, base.rarity) && i64(m, 6, base.manaCost) && i64(m, 7, base.power) &&
                  i64(m, 8, base.health) && text(m, 9, base.abilityDescription) &&
                  text(m, 10, base.legendaryPowerDescription) && text(m, 11, base.flavorText);
  if (!ok) return std::nullopt;
  if (m.null[12]) return std::nullopt;
  if (m.present[12]) {
    if (!m.value[12].is_object()) return std::nullopt;
    base.descriptionArguments = to_json(m.value[12]);
  }
  return base;
}

std::optional<RawVariant> raw_variant_of(element root) {
  Members<11> m;
  if (!open_record(root, kVariantMembers, m)) return std::nullopt;
  RawVariant v;
  const bool ok = text(m, 0, v.baseKey) && text(m, 1, v.variantSuffix) && text(m, 2, v.name) &&
                  text(m, 3, v.type) && text(m, 4, v.rarity) && i64(m, 5, v.tier) &&
                  text(m, 6, v.flavorText) && text(m, 7, v.artist) &&
                  text(m, 8, v.fakeSerialNumber) && text(m, 9, v.edition) &&
                  text(m, 10, v.variantCardSet);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

struct CardFileReader::Impl {
  simdjson::dom::parser parser;

  Impl() {
    // The strict reader's depth limit; a deeper text is refused here and
    // refused again by the strict reader.
    const auto error = parser.allocate(16 * 1024, kJsonMaxDepth);
    (void)error;  // the parse reports a failed allocation itself
  }

  // The document, or nothing when simdjson refuses the text.
  std::optional<element> parse(std::string_view text) {
    element root;
    if (parser.parse(text.data(), text.size(), false).get(root) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return root;
  }
};

CardFileReader::CardFileReader() : m_impl(std::make_unique<Impl>()) {}
CardFileReader::~CardFileReader() = default;

CardFile<RawBase> CardFileReader::base(std::string_view text) {
  const auto root = m_impl->parse(text);
  if (!root) return read_base_text_strict(text);
  return {true, raw_base_of(*root)};
}

CardFile<RawVariant> CardFileReader::variant(std::string_view text) {
  const auto root = m_impl->parse(text);
  if (!root) return read_variant_text_strict(text);
  return {true, raw_variant_of(*root)};
}

}  // namespace qm::carddb
