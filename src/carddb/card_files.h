#pragma once
// One card file of the game's card cache read as its record: a base card
// (`RawBase`) or a card variant (`RawVariant`). A file is first a JSON
// document by the strict reader's rules (common/json_reader.h: UTF-8, nothing
// after the value, at most 128 deep, a byte-order mark refused, the last of
// duplicate keys kept) and then a record by the record rules (raw_record.h:
// members by exact name or position, null as absent, texts must be strings,
// integers must fit 64 bits signed, a member given twice refuses the record).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"

namespace qm::carddb {

struct RawBase {
  std::optional<std::string> key;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> cardSet;
  std::optional<std::string> cardNumber;
  std::optional<std::string> rarity;
  std::optional<int64_t> manaCost;
  std::optional<int64_t> power;
  std::optional<int64_t> health;
  std::optional<std::string> abilityDescription;
  std::optional<std::string> legendaryPowerDescription;
  std::optional<std::string> flavorText;
  Json descriptionArguments = Json::object();

  bool operator==(const RawBase&) const = default;
};

struct RawVariant {
  std::optional<std::string> baseKey;
  std::optional<std::string> variantSuffix;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> rarity;
  std::optional<int64_t> tier;
  std::optional<std::string> flavorText;
  std::optional<std::string> artist;
  std::optional<std::string> fakeSerialNumber;
  std::optional<std::string> edition;
  std::optional<std::string> variantCardSet;

  bool operator==(const RawVariant&) const = default;
};

// The member names in declaration order (also the order of the array form).
extern const std::vector<std::string_view> kBaseMembers;
extern const std::vector<std::string_view> kVariantMembers;

// One file that parsed: its value, and the keys that its top-level object
// gives more than once (the value keeps the last of each).
struct JsonDocument {
  Json value;
  std::vector<std::string> repeated_keys;
};

// What one card file gives: `parsed` false when it is not UTF-8 text holding
// one JSON document; otherwise the record, or nothing when the document is not
// a valid record.
template <class Record>
struct CardFile {
  bool parsed = false;
  std::optional<Record> record;

  bool operator==(const CardFile&) const = default;
};

// The records of parsed documents.
std::optional<RawBase> raw_base_of(const JsonDocument& document);
std::optional<RawVariant> raw_variant_of(const JsonDocument& document);

// A file's text read as a document and then as a record by the strict reader.
std::optional<JsonDocument> parse_card_document(std::string_view text);
CardFile<RawBase> read_base_text_strict(std::string_view text);
CardFile<RawVariant> read_variant_text_strict(std::string_view text);

// Reads card files one after another, keeping its buffers between them. It
// gives for every text exactly what read_base_text_strict and
// read_variant_text_strict give, faster where the build has a faster parser.
class CardFileReader {
 public:
  // Readable bytes that must follow every text handed to the reader (their
  // values do not matter).
  static constexpr size_t kTailBytes = 64;

  CardFileReader();
  ~CardFileReader();
  CardFileReader(const CardFileReader&) = delete;
  CardFileReader& operator=(const CardFileReader&) = delete;

  CardFile<RawBase> base(std::string_view text);
  CardFile<RawVariant> variant(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace qm::carddb
