#pragma once
// Where the game keeps its card data: a cache folder holding
// Manifest/Version.json beside CardBaseData and CardVariantData, found under
// the folder named by QUILLMARK_CARDDB or under the game's data folder in the
// user profile (at most three folder levels down, the newest manifest
// winning). Only reads; keeps nothing between calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qm::carddb {

enum class CardDbSource { override_, local_low };

// "override" or "localLow".
const char* card_db_source_text(CardDbSource source);

struct CacheFound {
  std::filesystem::path dir;
  CardDbSource source;
};
struct CacheNotFound {};
struct CacheOverrideMissing {
  std::string message;
};
using CardCacheLocation = std::variant<CacheFound, CacheNotFound, CacheOverrideMissing>;

struct ManifestVersions {
  std::optional<int64_t> base;
  std::optional<int64_t> variant;
};

// The trimmed value of QUILLMARK_CARDDB, or nothing when it is unset, not
// Unicode or blank. The pure form takes the variable's raw value.
std::optional<std::string> card_db_override();
std::optional<std::string> card_db_override_from(const std::optional<std::string>& raw);

// The user profile folder as USERPROFILE gives it: unchanged, neither trimmed
// nor tested; nothing when the variable is unset.
std::optional<std::filesystem::path> user_profile_folder();

// The game's data folder below a profile folder:
// AppData/LocalLow/Tessory Games/Corvane TCG/Data.
std::filesystem::path default_card_data_folder(const std::filesystem::path& profile);

// The override wins when set (its absence of a cache is reported, the
// profile is then not searched); otherwise the profile's data folder.
CardCacheLocation find_card_cache_root(const std::optional<std::filesystem::path>& profile,
                                       const std::optional<std::string>& override_text);

// Cache folders at `dir` and up to `depth` folder levels below it, in listing
// order; the folders of a cache are not searched further.
std::vector<std::filesystem::path> search_card_caches(const std::filesystem::path& dir,
                                                      unsigned depth);

// The cache below `dir` whose manifest is the newest (a tie goes to the
// greater path), or nothing.
std::optional<std::filesystem::path> pick_newest_card_cache(const std::filesystem::path& dir);

// A larger manifest is not read: its versions are nothing.
inline constexpr size_t kManifestMaxBytes = 8 * 1024 * 1024;

// The base and variant data versions from the cache's manifest; both are
// nothing when the manifest is missing, not a regular file, too large or
// rejected.
ManifestVersions read_manifest_versions(const std::filesystem::path& cache);
ManifestVersions parse_manifest_versions(const std::string& text);

}  // namespace qm::carddb
