#include "carddb/card_cache.h"

#include <system_error>

#include "carddb/raw_record.h"
#include "common/env.h"
#include "files/file_read.h"
#include "common/json_reader.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/file_times.h"

namespace qm::carddb {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kSearchDepth = 3;
constexpr std::string_view kBaseManifestKey = "GameData/CardBase/CardBaseManifest.json";
constexpr std::string_view kVariantManifestKey = "GameData/CardVariants/CardVariantManifest.json";

fs::path manifest_path(const fs::path& cache) { return cache / "Manifest" / "Version.json"; }

bool is_card_cache(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(manifest_path(dir), ec);
}

fs::file_time_type manifest_time(const fs::path& cache) {
  const auto time = platform::file_modified_time(manifest_path(cache));
  if (!time) return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
  return *time;
}

}  // namespace

const char* card_db_source_text(CardDbSource source) {
  return source == CardDbSource::override_ ? "override" : "localLow";
}

std::optional<std::string> card_db_override_from(const std::optional<std::string>& raw) {
  if (!raw || !is_valid_utf8(*raw)) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> card_db_override() {
  return card_db_override_from(env_raw("QUILLMARK_CARDDB"));
}

std::optional<fs::path> user_profile_folder() {
  const auto raw = env_raw("USERPROFILE");
  if (!raw) return std::nullopt;
  return path_from_utf8(*raw);
}

fs::path default_card_data_folder(const fs::path& profile) {
  return profile / "AppData" / "LocalLow" / "Tessory Games" / "Corvane TCG" / "Data";
}

CardCacheLocation find_card_cache_root(const std::optional<fs::path>& profile,
                                       const std::optional<std::string>& override_text) {
  if (override_text) {
    if (auto found = pick_newest_card_cache(path_from_utf8(*override_text))) {
      return CacheFound{std::move(*found), CardDbSource::override_};
    }
    return CacheOverrideMissing{
        "QUILLMARK_CARDDB is set to \"" + *override_text +
        "\" but no card cache (a Manifest\\Version.json beside CardBaseData) was found under it"};
  }
  if (!profile) return CacheNotFound{};
  if (auto found = pick_newest_card_cache(default_card_data_folder(*profile))) {
    return CacheFound{std::move(*found), CardDbSource::local_low};
  }
  return CacheNotFound{};
}

std::vector<fs::path> search_card_caches(const fs::path& dir, unsigned depth) {
  if (is_card_cache(dir)) return {dir};
  std::vector<fs::path> found;
  if (depth == 0) return found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;  // links followed
    for (fs::path& cache : search_card_caches(it->path(), depth - 1)) {
      found.push_back(std::move(cache));
    }
  }
  return found;
}

std::optional<fs::path> pick_newest_card_cache(const fs::path& dir) {
  std::optional<fs::path> kept;
  fs::file_time_type kept_time{};
  for (fs::path& candidate : search_card_caches(dir, kSearchDepth)) {
    const fs::file_time_type time = manifest_time(candidate);
    if (!kept || time > kept_time || (time == kept_time && candidate.compare(*kept) > 0)) {
      kept = std::move(candidate);
      kept_time = time;
    }
  }
  return kept;
}

ManifestVersions parse_manifest_versions(const std::string& text) {
  const auto parsed = parse_json_strict(text, {.bom = Bom::refuse, .duplicates = Duplicates::refuse});
  if (!parsed) return {};
  const auto manifest = RawRecord::open(*parsed, {"Entries"});
  if (!manifest) return {};
  const Json* entries = manifest->member(0);
  if (entries == nullptr) return {};
  if (!entries->is_array()) return {};

  ManifestVersions versions;
  for (const Json& item : *entries) {
    const auto entry = RawRecord::open(item, {"Key", "Version"});
    std::optional<std::string> key;
    std::optional<int64_t> version;
    if (!entry || !entry->text(0, key) || !entry->i64(1, version)) return {};
    if (!key) continue;
    if (*key == kBaseManifestKey) versions.base = version;
    if (*key == kVariantManifestKey) versions.variant = version;
  }
  return versions;
}

ManifestVersions read_manifest_versions(const fs::path& cache) {
  const auto text = read_file_utf8(manifest_path(cache), kManifestMaxBytes);
  if (!text) return {};
  return parse_manifest_versions(*text);
}

}  // namespace qm::carddb
