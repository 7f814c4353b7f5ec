#pragma once
// The pinned BepInEx build: fetching a verified copy of its archive into the
// download cache, and unpacking it into the game folder.
//
// The pinned SHA-256 digest is the one test of the archive's integrity. A
// cached copy is used only when its digest matches, a download is written to
// the cache only when its digest matches, and the extraction reads the file
// once, checks the digest on those bytes and unpacks exactly those bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

// Build settings (see src/setup/CMakeLists.txt).
extern const char* const PINNED_BEPINEX_URL;
extern const char* const PINNED_BEPINEX_SHA256;

// The download stops past this size: the digest pins one archive, and
// nothing larger than it can ever pass.
inline constexpr size_t kBepinexDownloadMaxBytes = 64u * 1024 * 1024;
// No single entry of the archive may unpack to more than this, nor all of
// them together to more than the second (the pinned build unpacks to about a
// fifth of it).
inline constexpr size_t kZipEntryMaxBytes = 64u * 1024 * 1024;
inline constexpr uint64_t kZipTotalMaxBytes = 512u * 1024 * 1024;
inline constexpr size_t kDownloadReserveBytes = 37'748'736;
inline constexpr uint64_t kProgressStepBytes = 4'194'304;
inline constexpr std::chrono::seconds kBepinexDownloadTimeout{180};

using ProgressLine = std::function<void(const std::string& line)>;

// SHA-256 as 64 lowercase hexadecimal characters.
std::string bepinex_sha256_hex(std::string_view bytes);

// The cache file's name: the URL's last path component with "%2B" as "+".
std::string bepinex_cache_file_name(std::string_view url);

// Makes sure a verified copy of the pinned archive is in the cache and
// returns its path.
Result<std::filesystem::path> fetch_bepinex_archive(const ProgressLine& progress);

// Unpacks the pinned archive into the game folder; the number of files
// written.
Result<uint32_t> extract_bepinex_zip(const std::filesystem::path& archive,
                                     const std::filesystem::path& game_dir);

// Where the archive comes from and where it is kept. The program uses
// pinned_archive_source(); tests point it at a local server.
struct ArchiveSource {
  std::string url;
  std::string sha256;
  std::optional<std::filesystem::path> cache_dir;  // nothing: the one cache_folder makes
  // Makes (or finds) the cache folder when cache_dir names none; called only
  // when an archive is fetched, so that nothing is made before. Unset, or
  // nothing from it: no cache folder available.
  std::function<std::optional<std::filesystem::path>()> cache_folder;
  std::chrono::milliseconds timeout = kBepinexDownloadTimeout;
  size_t max_bytes = kBepinexDownloadMaxBytes;
  std::filesystem::path test_ca_file;  // tests only
};

ArchiveSource pinned_archive_source();

Result<std::filesystem::path> fetch_archive(const ArchiveSource& source,
                                            const ProgressLine& progress);

// Every entry is checked before anything is written: its name as the reader
// will hand it out (an unsafe one is skipped), its method and its stated
// size against both ceilings. An archive whose entry names are not certain
// (more than one end of its central directory, or a name read two ways) is
// refused. Errors are sentences that name the entry.
Result<uint32_t> extract_verified_zip(const std::filesystem::path& archive,
                                      const std::filesystem::path& game_dir,
                                      std::string_view expected_sha256,
                                      size_t max_entry_bytes = kZipEntryMaxBytes,
                                      uint64_t max_total_bytes = kZipTotalMaxBytes);

// The checked, normalised components of an entry name, or nothing when the
// name is unsafe: it holds a NUL or a ":", begins at a root ("/" or "\",
// which covers UNC and device names), or climbs above the top with "..".
// Both "/" and "\" separate; "." and empty components are dropped and ".."
// removes the component before it. The same rule holds on every platform.
std::optional<std::vector<std::string>> checked_entry_parts(std::string_view name);

}  // namespace qm
