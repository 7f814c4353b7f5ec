#pragma once
// One update check: the release list, the newest release the user may take,
// its signed manifest and the installer it names, verified and kept in the
// update folder. Nothing is installed here.
//
// One check runs at a time in the process; a check that finds another one
// running answers `busy` at once and changes nothing.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "update/installer_download.h"
#include "update/manifest_rules.h"
#include "update/update_state.h"

namespace qm::update {

struct UpdateCheckOutcome {
  enum class Kind { up_to_date, failed, staged, busy };
  Kind kind = Kind::up_to_date;
  std::string failure;               // for `failed`
  std::optional<StagedUpdate> staged;  // for `staged`

  static UpdateCheckOutcome up_to_date() { return {}; }
  static UpdateCheckOutcome busy() { return {Kind::busy, {}, {}}; }
  static UpdateCheckOutcome failed(std::string text) { return {Kind::failed, std::move(text), {}}; }
  static UpdateCheckOutcome staged_update(StagedUpdate update) {
    return {Kind::staged, {}, std::move(update)};
  }
};

// Set while a check runs.
extern std::atomic<bool> UPDATE_CHECK_RUNNING;

inline constexpr std::chrono::seconds kReleaseListTimeout{20};
inline constexpr uint64_t kManifestLimit = 65'536;
inline constexpr uint64_t kInstallerMinBytes = 1'048'576;
inline constexpr uint64_t kInstallerMaxBytes = 268'435'456;

// Everything a check depends on. `for_process` fills it from the build
// settings and the environment (QUILLMARK_UPDATE_API, QUILLMARK_UPDATE_R2 and
// the prerelease switches, read now); tests fill it with local servers and a
// key of their own.
struct UpdateCheckConfig {
  std::string running_version;
  std::string release_list_url;
  std::optional<std::string> download_prefix;  // none: the address test is skipped
  std::string object_base;
  ManifestKey key;
  std::function<Result<std::filesystem::path>()> update_dir;
  std::function<bool()> prereleases;
  std::function<Instant()> now;
  FetchOptions fetch;
  std::chrono::milliseconds list_timeout = kReleaseListTimeout;

  static UpdateCheckConfig for_process(const std::string& running_version);
};

std::string built_in_release_list_url();
std::string built_in_download_prefix();

UpdateCheckOutcome check_for_update(const UpdateCheckConfig& config);
UpdateCheckOutcome check_for_update(const std::string& running_version);

// The status line of a staged update's policy ("… is ready — installs when
// the game closes.").
std::string staged_message(const std::string& version, Policy policy);

}  // namespace qm::update
