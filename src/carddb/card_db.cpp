#include "carddb/card_db.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "carddb/raw_record.h"
#include "common/file_read.h"
#include "common/path_text.h"
#include "common/text.h"

namespace qm::carddb {
namespace fs = std::filesystem;

namespace {

// One base card file.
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
};

// One card variant file.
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
};

const std::vector<std::string_view> kBaseMembers = {
    "Key",         "Name",     "Type",  "CardSet",
    "CardNumber",  "Rarity",   "ManaCost", "Power",
    "Health",      "AbilityDescription", "LegendaryPowerDescription", "FlavorText",
    "DescriptionArguments"};

const std::vector<std::string_view> kVariantMembers = {
    "BaseKey",    "VariantSuffix", "Name",   "Type",    "Rarity",         "Tier",
    "FlavorText", "Artist",        "FakeSerialNumber", "Edition", "VariantCardSet"};

std::optional<RawBase> read_raw_base(const JsonDocument& document) {
  const auto record = RawRecord::open(document.value, kBaseMembers, document.repeated_keys);
  if (!record) return std::nullopt;
  RawBase base;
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

std::optional<RawVariant> read_raw_variant(const JsonDocument& document) {
  const auto record = RawRecord::open(document.value, kVariantMembers, document.repeated_keys);
  if (!record) return std::nullopt;
  RawVariant v;
  const bool ok = record->text(0, v.baseKey) && record->text(1, v.variantSuffix) &&
                  record->text(2, v.name) && record->text(3, v.type) &&
                  record->text(4, v.rarity) && record->i64(5, v.tier) &&
                  record->text(6, v.flavorText) && record->text(7, v.artist) &&
                  record->text(8, v.fakeSerialNumber) && record->text(9, v.edition) &&
                  record->text(10, v.variantCardSet);
  if (!ok) return std::nullopt;
  return v;
}

// A variant's text takes the place of its base's only when it says
// something: not left out, not empty and not the word "Inherit".
const std::optional<std::string>& variant_text(const std::optional<std::string>& value) {
  static const std::optional<std::string> kUnset;
  if (!value || value->empty() || *value == "Inherit") return kUnset;
  return value;
}

std::string first_of(const std::optional<std::string>& variant,
                     const std::optional<std::string>& base, const std::string& fallback) {
  if (const auto& v = variant_text(variant)) return *v;
  if (base) return *base;
  return fallback;
}

std::optional<std::string> variant_or_base(const std::optional<std::string>& variant,
                                           const std::optional<std::string>& base) {
  if (const auto& v = variant_text(variant)) return v;
  return base;
}

CardRecord merge(const RawVariant& variant, const RawBase& base) {
  CardRecord card;
  card.key = *variant.baseKey + "_" + *variant.variantSuffix;
  card.name = first_of(variant.name, base.name, *variant.baseKey);
  card.type = first_of(variant.type, base.type, "Unknown");
  card.rarity = first_of(variant.rarity, base.rarity, "None");
  card.mana = base.manaCost;
  card.power = base.power;
  card.health = base.health;
  card.ability = fill_description_args(base.abilityDescription, base.descriptionArguments);
  card.legendaryPower =
      fill_description_args(base.legendaryPowerDescription, base.descriptionArguments);
  card.flavor = variant_or_base(variant.flavorText, base.flavorText);
  card.set = variant_or_base(variant.variantCardSet, base.cardSet);
  card.number = base.cardNumber;
  card.artist = variant.artist;
  card.serial = variant.fakeSerialNumber;
  if (variant.edition && !variant.edition->empty()) card.edition = variant.edition;
  card.tier = variant.tier;
  return card;
}

template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

JsonDir read_json_dir(const fs::path& dir) {
  JsonDir out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;  // links followed
    const std::string name = path_display(it->path().filename());
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    if (name == "Version.json") continue;
    const auto text = read_file_utf8(it->path());
    if (!text) {
      ++out.failed;
      continue;
    }
    JsonDocument document;
    auto parsed = parse_json_strict(*text, {.bom = Bom::refuse, .duplicates = Duplicates::last_wins},
                                    document.repeated_keys);
    if (!parsed) {
      ++out.failed;
      continue;
    }
    document.value = std::move(parsed).value();
    out.documents.push_back(std::move(document));
    ++out.parsed;
  }
  return out;
}

std::optional<std::string> fill_description_args(const std::optional<std::string>& text,
                                                 const Json& arguments) {
  if (!text) return std::nullopt;
  if (text->find('{') == std::string::npos) return text;
  std::string out;
  out.reserve(text->size());
  std::string_view rest = *text;
  while (true) {
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    const size_t close = rest.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(rest.substr(0, open));
    const std::string name(rest.substr(open + 1, close - open - 1));
    const auto found = arguments.is_object() ? arguments.find(name) : arguments.end();
    if (found == arguments.end()) {
      out.append(rest.substr(open, close - open + 1));
    } else if (found->is_string()) {
      out += found->get_ref<const std::string&>();
    } else if (found->is_boolean()) {
      out += found->get<bool>() ? "true" : "false";
    } else if (found->is_number()) {
      out += found->dump();  // integers as digits, fractions shortest with ".0" kept
    } else {
      out.append(rest.substr(open, close - open + 1));  // null, array, object
    }
    rest.remove_prefix(close + 1);
  }
  out.append(rest);
  return out;
}

void sort_cards_by_key(std::vector<CardRecord>& cards) {
  std::stable_sort(cards.begin(), cards.end(),
                   [](const CardRecord& a, const CardRecord& b) { return a.key < b.key; });
}

CardDatabase build_card_database(const fs::path& cache, CardDbSource source) {
  CardDatabase db;
  CardDbHealth& health = db.health;
  health.source = source;
  health.cacheDir = path_display(cache);
  const ManifestVersions versions = read_manifest_versions(cache);
  health.baseVersion = versions.base;
  health.variantVersion = versions.variant;

  const JsonDir base_files = read_json_dir(cache / "CardBaseData");
  const JsonDir variant_files = read_json_dir(cache / "CardVariantData");
  health.bases = base_files.parsed;
  health.variants = variant_files.parsed;
  health.parseErrors = base_files.failed + variant_files.failed;

  std::unordered_map<std::string, RawBase> bases;
  bases.reserve(base_files.documents.size());
  for (const JsonDocument& document : base_files.documents) {
    auto base = read_raw_base(document);
    if (!base || !base->key) continue;
    std::string key = *base->key;
    bases.insert_or_assign(std::move(key), std::move(*base));
  }

  db.cards.reserve(variant_files.documents.size());
  for (const JsonDocument& document : variant_files.documents) {
    const auto variant = read_raw_variant(document);
    if (!variant || !variant->baseKey || !variant->variantSuffix) continue;
    const auto base = bases.find(*variant->baseKey);
    if (base == bases.end()) {
      ++health.orphans;
      continue;
    }
    db.cards.push_back(merge(*variant, base->second));
  }
  sort_cards_by_key(db.cards);
  health.cards = db.cards.size();
  health.ok = health.cards > 0;
  return db;
}

CardDatabase read_card_database_with(const std::optional<fs::path>& profile,
                                     const std::optional<std::string>& override_text) {
  const CardCacheLocation location = find_card_cache_root(profile, override_text);
  if (const auto* found = std::get_if<CacheFound>(&location)) {
    return build_card_database(found->dir, found->source);
  }
  CardDatabase empty;
  if (const auto* missing = std::get_if<CacheOverrideMissing>(&location)) {
    empty.health.error = missing->message;
  }
  return empty;
}

CardDatabase read_card_database(const std::optional<fs::path>& profile) {
  return read_card_database_with(profile, card_db_override());
}

OrderedJson card_record_json(const CardRecord& card) {
  OrderedJson out = OrderedJson::object();
  out["key"] = card.key;
  out["name"] = card.name;
  out["type"] = card.type;
  out["rarity"] = card.rarity;
  out["mana"] = optional_json(card.mana);
  out["power"] = optional_json(card.power);
  out["health"] = optional_json(card.health);
  out["ability"] = optional_json(card.ability);
  out["legendaryPower"] = optional_json(card.legendaryPower);
  out["flavor"] = optional_json(card.flavor);
  out["set"] = optional_json(card.set);
  out["number"] = optional_json(card.number);
  out["artist"] = optional_json(card.artist);
  out["serial"] = optional_json(card.serial);
  out["edition"] = optional_json(card.edition);
  out["tier"] = optional_json(card.tier);
  return out;
}

OrderedJson card_db_health_json(const CardDbHealth& health) {
  OrderedJson out = OrderedJson::object();
  out["ok"] = health.ok;
  out["source"] = health.source ? OrderedJson(card_db_source_text(*health.source)) : nullptr;
  out["cacheDir"] = optional_json(health.cacheDir);
  out["baseVersion"] = optional_json(health.baseVersion);
  out["variantVersion"] = optional_json(health.variantVersion);
  out["bases"] = health.bases;
  out["variants"] = health.variants;
  out["cards"] = health.cards;
  out["parseErrors"] = health.parseErrors;
  out["orphans"] = health.orphans;
  out["error"] = optional_json(health.error);
  return out;
}

OrderedJson card_database_json(const CardDatabase& database) {
  OrderedJson cards = OrderedJson::array();
  for (const CardRecord& card : database.cards) cards.push_back(card_record_json(card));
  OrderedJson out = OrderedJson::object();
  out["health"] = card_db_health_json(database.health);
  out["cards"] = std::move(cards);
  return out;
}

}  // namespace qm::carddb
