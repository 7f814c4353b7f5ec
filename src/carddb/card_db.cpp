#include "carddb/card_db.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/path_text.h"
#include "platform/folder_files.h"
#include "common/text.h"

namespace qm::carddb {
namespace fs = std::filesystem;

namespace {

// A variant's text takes the place of its base's only when it says
// something: not left out, not empty and not the word "Inherit".
const std::optional<std::string>& variant_text(const std::optional<std::string>& value) {
  static const std::optional<std::string> kUnset;
  if (!value || value->empty() || *value == "Inherit") return kUnset;
  return value;
}

// The variant's own text (taken over) when it says something, else the
// base's (copied: the base serves every variant of it), else the fallback.
std::string first_of(std::optional<std::string>& variant, const std::optional<std::string>& base,
                     std::string_view fallback) {
  if (variant_text(variant)) return std::move(*variant);
  if (base) return *base;
  return std::string(fallback);
}

std::optional<std::string> variant_or_base(std::optional<std::string>& variant,
                                           const std::optional<std::string>& base) {
  if (variant_text(variant)) return std::move(variant);
  return base;
}

CardRecord merge(RawVariant&& variant, const RawBase& base) {
  CardRecord card;
  card.key.reserve(variant.baseKey->size() + 1 + variant.variantSuffix->size());
  card.key.append(*variant.baseKey).append("_").append(*variant.variantSuffix);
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
  card.artist = std::move(variant.artist);
  card.serial = std::move(variant.fakeSerialNumber);
  if (variant.edition && !variant.edition->empty()) card.edition = std::move(variant.edition);
  card.tier = variant.tier;
  return card;
}

// The card files of a folder: names ending in ".json" (case-sensitive), the
// manifest's "Version.json" excepted.
bool is_card_file_name(const fs::path& name) {
  const std::string text = path_display(name);
  if (text.size() < 5 || text.compare(text.size() - 5, 5, ".json") != 0) return false;
  return text != "Version.json";
}

// Reads each card file of `dir` with `read` (the reader's base or variant),
// counting the files that are not JSON, and hands each one that is to
// `take`, in listing order.
template <class Read, class Take>
void read_card_folder(const fs::path& dir, uint64_t& parsed, uint64_t& failed, Read&& read,
                      Take&& take) {
  platform::read_folder_files(
      dir, is_card_file_name, kCardFileMaxBytes, CardFileReader::kTailBytes,
      [&](const fs::path&, const Result<std::string_view>& bytes) {
        if (!bytes) {
          ++failed;
          return;
        }
        auto file = read(*bytes);
        if (!file.parsed) {
          ++failed;
          return;
        }
        ++parsed;
        if (file.record) take(std::move(*file.record));
      });
}

template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

JsonDir read_json_dir(const fs::path& dir) {
  JsonDir out;
  platform::read_folder_files(dir, is_card_file_name, kCardFileMaxBytes, 0,
                              [&out](const fs::path&, const Result<std::string_view>& bytes) {
                                auto document = bytes ? parse_card_document(*bytes) : std::nullopt;
                                if (!document) {
                                  ++out.failed;
                                  return;
                                }
                                out.documents.push_back(std::move(*document));
                                ++out.parsed;
                              });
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
  // The order is found on positions and the records are moved once.
  std::vector<size_t> order(cards.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&cards](size_t a, size_t b) { return cards[a].key < cards[b].key; });
  std::vector<CardRecord> sorted;
  sorted.reserve(cards.size());
  for (const size_t i : order) sorted.push_back(std::move(cards[i]));
  cards = std::move(sorted);
}

CardDatabase build_card_database(const fs::path& cache, CardDbSource source) {
  CardDatabase db;
  CardDbHealth& health = db.health;
  health.source = source;
  health.cacheDir = path_display(cache);
  const ManifestVersions versions = read_manifest_versions(cache);
  health.baseVersion = versions.base;
  health.variantVersion = versions.variant;

  // Each file is parsed straight into its record; the base table is complete
  // before the first variant is read.
  CardFileReader reader;
  std::unordered_map<std::string, RawBase> bases;
  read_card_folder(
      cache / "CardBaseData", health.bases, health.parseErrors,
      [&reader](std::string_view text) { return reader.base(text); },
      [&bases](RawBase&& base) {
        if (!base.key) return;
        std::string key = *base.key;
        bases.insert_or_assign(std::move(key), std::move(base));
      });
  read_card_folder(
      cache / "CardVariantData", health.variants, health.parseErrors,
      [&reader](std::string_view text) { return reader.variant(text); },
      [&](RawVariant&& variant) {
        if (!variant.baseKey || !variant.variantSuffix) return;
        const auto base = bases.find(*variant.baseKey);
        if (base == bases.end()) {
          ++health.orphans;
          return;
        }
        db.cards.push_back(merge(std::move(variant), base->second));
      });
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
