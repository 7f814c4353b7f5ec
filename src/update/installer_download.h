#pragma once
// Fetching what the update check needs and keeping the verified installer:
// the size-limited download, the address an installer must lie at, the update
// folder, the download (or reuse) of an installer with its checks, and the
// write through a `part` file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/release_records.h"
#include "update/version.h"

namespace qm::update {

inline constexpr uint64_t kDownloadReserveBytes = 8'388'608;
inline constexpr std::chrono::seconds kDownloadTimeout{180};

// Tests only: the CA that local test servers are trusted through. The program
// never sets it.
struct FetchOptions {
  std::filesystem::path test_ca_file;
};

// The built-in release-object base: an https origin followed by "/".
std::string built_in_object_base();

// The release-object base in force: QUILLMARK_UPDATE_R2 (untrimmed) when it
// and QUILLMARK_UPDATE_API are both set to Unicode text, else the built-in one.
std::string object_base_from_env();

// {base}v{version}/Quillmark_{version}_x64-setup.exe
std::string expected_installer_url(const SemVer& version, std::string_view object_base);
std::string expected_installer_url(const SemVer& version);  // reads the environment now

// GET with "User-Agent: Quillmark" and 180 seconds for the whole request; the
// body, or "The download failed: {error}" / "The download is larger than the
// {limit} bytes allowed.". Reading stops one byte past the limit.
Result<std::string> http_get_limited(const std::string& url, uint64_t limit,
                                     const FetchOptions& options = {});

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The same folder and name with the text after the last "." replaced by "part".
std::filesystem::path part_file_of(const std::filesystem::path& target);

// Writes the bytes whole to the part file (which only its owner may read,
// write and run), then renames it over the target.
// Fails with the system's description of the error.
Status write_via_part_file(const std::filesystem::path& target, std::string_view bytes);

// The update folder, a private per-user folder, created on every call.
Result<std::filesystem::path> update_dir();

// "Quillmark_{version}_x64-setup.exe"
std::string installer_file_name(std::string_view version);

// The verified installer of a manifest that passed the update check's tests,
// in `dir`: reused when the file there has the manifest's size and digest,
// otherwise downloaded, checked and written.
Result<std::filesystem::path> download_installer(const Manifest& manifest,
                                                 const std::filesystem::path& dir,
                                                 const FetchOptions& options = {});

}  // namespace qm::update
