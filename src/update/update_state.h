#pragma once
// The self-update's process-wide state and its switches:
// - the update status the settings page shows (`UpdateState`: the version the
//   last check is working on and one message line);
// - the staged slot: a verified installer that waits for the user;
// - whether updates are on and prereleases taken, read from the environment
//   (and the marker file beside the executable) on every call.
//
// The status and the slot each have their own lock, held only to copy or
// replace a value, never across I/O and never together.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "common/result.h"
#include "update/release_records.h"

namespace qm::update {

// Where the last check stands: settled (its message is its outcome), still
// checking (or downloading), or failed (its message says why).
enum class UpdatePhase { settled, checking, failed };

struct UpdateState {
  std::optional<std::string> latest;
  std::string message;
  UpdatePhase phase = UpdatePhase::settled;
};

// A verified installer and what is known about it. The size and digest are
// checked again, on the open file, right before the installer is started.
struct StagedUpdate {
  std::string version;
  std::filesystem::path installer;
  Policy policy = Policy::recommended;
  uint64_t size = 0;
  std::string sha256;  // lower case

  bool operator==(const StagedUpdate&) const = default;
};

struct UpdateStatus {
  std::string version;
  bool enabled = true;
  bool prereleases = false;
  std::optional<std::string> latest;
  std::string message;
  bool ready = false;
  std::optional<Policy> policy;
  UpdatePhase phase = UpdatePhase::settled;
};

// The record in member order, then `checking` and `failed` from the phase.
OrderedJson to_json(const UpdateStatus& status);

// A settled outcome.
void set_update_status(std::optional<std::string> latest, std::string message);
void set_update_message(std::string message);  // clears `latest`
// A check under way ("Checking…", "Downloading…").
void set_update_progress(std::optional<std::string> latest, std::string message);
// A check or an installer launch that failed.
void set_update_failure(std::optional<std::string> latest, std::string message);
UpdateState update_state_snapshot();

void store_staged_update(StagedUpdate update);
std::optional<StagedUpdate> take_staged_update();
void put_back_staged_update(StagedUpdate update);
void clear_staged_update();
std::optional<StagedUpdate> staged_update_snapshot();

// Where the switches come from; `from_process` reads the environment and the
// executable's folder now.
struct UpdateSwitches {
  std::optional<std::string> update_env;       // QUILLMARK_UPDATE as Unicode text
  std::optional<std::string> prereleases_env;  // QUILLMARK_UPDATE_PRERELEASES
  std::optional<std::filesystem::path> own_dir;

  static UpdateSwitches from_process();
};

bool updates_enabled(const UpdateSwitches& switches);
bool updates_enabled();
bool prereleases_enabled(const UpdateSwitches& switches);
bool prereleases_enabled();

// The folder of the running executable, or nothing.
std::optional<std::filesystem::path> own_dir();
std::optional<std::filesystem::path> prereleases_flag_path(
    const std::optional<std::filesystem::path>& dir);
// True when "uninstall.exe" in the folder is a regular file.
bool is_installed_build(const std::optional<std::filesystem::path>& dir);
bool is_installed_build();

// Writes "on" to the marker file, or deletes it.
Status write_prereleases_flag(const std::optional<std::filesystem::path>& dir, bool on);
Status write_prereleases_flag(bool on);

UpdateStatus current_update_status(const std::string& version, const UpdateSwitches& switches);
UpdateStatus current_update_status(const std::string& version);

}  // namespace qm::update
