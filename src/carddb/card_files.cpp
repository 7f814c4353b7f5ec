/*
 * Turns one card file's text into a base or variant record with the strict reader. The text must
 * be valid UTF-8 and parse as JSON, which gives a JsonDocument that also lists its repeated
 * top-level keys. RawRecord then reads it by position in the member tables, and each member must
 * be of its expected kind. The CardFileReader builds without simdjson use only this path, and the
 * simdjson build falls back to it for texts simdjson refuses.
 */
#include "carddb/card_files.h"

#include <utility>

#include "carddb/raw_record.h"
#include "common/text.h"

namespace qm::carddb {

// The position of each name is the index that raw_base_of passes to RawRecord, here and in the
// simdjson reader, and also fixes the order of the array form. Reordering it breaks both readers.
const std::vector<std::string_view> kBaseMembers = {
    "Key",         "Name",     "Type",  "CardSet",
    "CardNumber",  "Rarity",   "ManaCost", "Power",
    "Health",      "AbilityDescription", "LegendaryPowerDescription", "FlavorText",
    "DescriptionArguments"};

const std::vector<std::string_view> kVariantMembers = {
    "BaseKey",    "VariantSuffix", "Name",   "Type",    "Rarity",         "Tier",
    "FlavorText", "Artist",        "FakeSerialNumber", "Edition", "VariantCardSet"};

std::optional<RawBase> raw_base_of(const JsonDocument& document) {
  // Passing repeated_keys refuses a record that gives a member twice, even though the parsed value
  // keeps only the last one.
  const auto record = RawRecord::open(document.value, kBaseMembers, document.repeated_keys);
  if (!record) return std::nullopt;
  RawBase base;
  // The && chain stops at the first member of the wrong kind. For example, "ManaCost": 1.5 gives
  // nothing while the file still counts as parsed.
  const bool ok = record->text(0, base.key) && record->text(1, base.name) &&
                  record->text(2, base.type) && record->text(3, base.cardSet) &&
                  record->text(4, base.cardNumber) && record->text(5, base.rarity) &&
                  record->i64(6, base.manaCost) && record->i64(7, base.power) &&
                  record->i64(8, base.health) && record->text(9, base.abilityDescription) &&
                  record->text(10, base.legendaryPowerDescription) &&
                  record->text(11, base.flavorText);
  if (!ok) return std::nullopt;
  // The arguments may be left out, but not written as null or as anything
  // other than an object.
  if (record->written_null(12)) return std::nullopt;
  if (const Json* arguments = record->member(12)) {
    if (!arguments->is_object()) return std::nullopt;
    base.descriptionArguments = *arguments;
  }
  return base;
}

std::optional<RawVariant> raw_variant_of(const JsonDocument& document) {
  const auto record = RawRecord::open(document.value, kVariantMembers, document.repeated_keys);
  if (!record) return std::nullopt;
  RawVariant v;
  // Tier at index 5 is the only integer member here; every other member must be a string.
  const bool ok = record->text(0, v.baseKey) && record->text(1, v.variantSuffix) &&
                  record->text(2, v.name) && record->text(3, v.type) &&
                  record->text(4, v.rarity) && record->i64(5, v.tier) &&
                  record->text(6, v.flavorText) && record->text(7, v.artist) &&
                  record->text(8, v.fakeSerialNumber) && record->text(9, v.edition) &&
                  record->text(10, v.variantCardSet);
  if (!ok) return std::nullopt;
  return v;
}

std::optional<JsonDocument> parse_card_document(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  JsonDocument document;
  auto parsed = parse_json_strict(text, {.bom = Bom::refuse, .duplicates = Duplicates::last_wins},
                                  document.repeated_keys);
  if (!parsed) return std::nullopt;
  document.value = std::move(parsed).value();
  return document;
}

CardFile<RawBase> read_base_text_strict(std::string_view text) {
  const auto document = parse_card_document(text);
  // An empty result has parsed false, so the file counts as a parse error and not as an invalid
  // record.
  if (!document) return {};
  return {true, raw_base_of(*document)};
}

CardFile<RawVariant> read_variant_text_strict(std::string_view text) {
  const auto document = parse_card_document(text);
  if (!document) return {};
  return {true, raw_variant_of(*document)};
}

}  // namespace qm::carddb
