#pragma once
// The card database: every card variant of the game's card cache whose base
// card exists, merged with that base card into one record keyed
// "{BaseKey}_{VariantSuffix}", sorted by key bytes, with a health summary of
// where the data came from and what went wrong. Building never fails: every
// problem shows in the health. Keeps nothing between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "carddb/card_cache.h"
#include "carddb/card_files.h"
#include "common/json_reader.h"

namespace qm::carddb {

struct CardRecord {
  std::string key;
  std::string name;
  std::string type;
  std::string rarity;
  std::optional<int64_t> mana;
  std::optional<int64_t> power;
  std::optional<int64_t> health;
  std::optional<std::string> ability;
  std::optional<std::string> legendaryPower;
  std::optional<std::string> flavor;
  std::optional<std::string> set;
  std::optional<std::string> number;
  std::optional<std::string> artist;
  std::optional<std::string> serial;
  std::optional<std::string> edition;
  std::optional<int64_t> tier;

  bool operator==(const CardRecord&) const = default;
};

struct CardDbHealth {
  bool ok = false;
  std::optional<CardDbSource> source;
  std::optional<std::string> cacheDir;  // display text of the cache folder
  std::optional<int64_t> baseVersion;
  std::optional<int64_t> variantVersion;
  uint64_t bases = 0;        // base files read and parsed as JSON
  uint64_t variants = 0;     // variant files read and parsed as JSON
  uint64_t cards = 0;        // records built
  uint64_t parseErrors = 0;  // files of both folders not UTF-8 or not JSON
  uint64_t orphans = 0;      // variants whose base card does not exist
  std::optional<std::string> error;

  bool operator==(const CardDbHealth&) const = default;
};

struct CardDatabase {
  CardDbHealth health;
  std::vector<CardRecord> cards;  // sorted by key bytes

  bool operator==(const CardDatabase&) const = default;
};

// The files of one card folder that parsed, in listing order.
struct JsonDir {
  uint64_t parsed = 0;
  uint64_t failed = 0;
  std::vector<JsonDocument> documents;
};

// The database for this user: the cache under QUILLMARK_CARDDB, or under the
// given profile folder (the raw USERPROFILE; nothing when it is unset).
CardDatabase read_card_database(const std::optional<std::filesystem::path>& profile);

// The same with the override given (the trimmed QUILLMARK_CARDDB or nothing).
CardDatabase read_card_database_with(const std::optional<std::filesystem::path>& profile,
                                     const std::optional<std::string>& override_text);

// Builds the database from a found cache folder.
CardDatabase build_card_database(const std::filesystem::path& cache, CardDbSource source);

// The most a card file may hold; a larger one counts as unreadable.
inline constexpr size_t kCardFileMaxBytes = 8 * 1024 * 1024;

// Every regular file of `dir` whose name ends in ".json" (case-sensitive),
// "Version.json" excepted, read as UTF-8 and parsed as JSON (a byte-order mark
// is a fault). A folder that cannot be listed gives nothing.
JsonDir read_json_dir(const std::filesystem::path& dir);

// Replaces each {name} placeholder whose argument is a text, a number or a
// boolean; any other placeholder stays as written. Values put in are not
// scanned again.
std::optional<std::string> fill_description_args(const std::optional<std::string>& text,
                                                 const Json& arguments);

// Stable sort by the keys' bytes.
void sort_cards_by_key(std::vector<CardRecord>& cards);

// The reply of `load_carddb`: {"health":{...},"cards":[...]}, keys in record
// order, every key always present.
OrderedJson card_record_json(const CardRecord& card);
OrderedJson card_db_health_json(const CardDbHealth& health);
OrderedJson card_database_json(const CardDatabase& database);

}  // namespace qm::carddb
