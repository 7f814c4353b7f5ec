#include "update/update_state.h"

#include <mutex>
#include <system_error>

#include "common/env.h"
#include "common/os_error.h"
#include "platform/known_folders.h"
#include "platform/safe_files.h"

namespace qm::update {
namespace {

struct StateCell {
  std::mutex lock;
  UpdateState value;
};
struct SlotCell {
  std::mutex lock;
  std::optional<StagedUpdate> value;
};

StateCell& update_state_cell() {
  static StateCell cell;
  return cell;
}
SlotCell& staged_slot() {
  static SlotCell cell;
  return cell;
}

}  // namespace

OrderedJson to_json(const UpdateStatus& s) {
  OrderedJson out = OrderedJson::object();
  out["version"] = s.version;
  out["enabled"] = s.enabled;
  out["prereleases"] = s.prereleases;
  out["latest"] = s.latest ? OrderedJson(*s.latest) : OrderedJson(nullptr);
  out["message"] = s.message;
  out["ready"] = s.ready;
  out["policy"] = s.policy ? OrderedJson(policy_name(*s.policy)) : OrderedJson(nullptr);
  out["checking"] = s.phase == UpdatePhase::checking;
  out["failed"] = s.phase == UpdatePhase::failed;
  return out;
}

namespace {

void store_update_state(std::optional<std::string> latest, std::string message, UpdatePhase phase) {
  StateCell& cell = update_state_cell();
  std::lock_guard guard(cell.lock);
  cell.value.latest = std::move(latest);
  cell.value.message = std::move(message);
  cell.value.phase = phase;
}

}  // namespace

void set_update_status(std::optional<std::string> latest, std::string message) {
  store_update_state(std::move(latest), std::move(message), UpdatePhase::settled);
}

void set_update_message(std::string message) { set_update_status(std::nullopt, std::move(message)); }

void set_update_progress(std::optional<std::string> latest, std::string message) {
  store_update_state(std::move(latest), std::move(message), UpdatePhase::checking);
}

void set_update_failure(std::optional<std::string> latest, std::string message) {
  store_update_state(std::move(latest), std::move(message), UpdatePhase::failed);
}

UpdateState update_state_snapshot() {
  StateCell& cell = update_state_cell();
  std::lock_guard guard(cell.lock);
  return cell.value;
}

void store_staged_update(StagedUpdate update) {
  SlotCell& slot = staged_slot();
  std::lock_guard guard(slot.lock);
  slot.value = std::move(update);
}

std::optional<StagedUpdate> take_staged_update() {
  SlotCell& slot = staged_slot();
  std::lock_guard guard(slot.lock);
  std::optional<StagedUpdate> taken = std::move(slot.value);
  slot.value.reset();
  return taken;
}

void put_back_staged_update(StagedUpdate update) { store_staged_update(std::move(update)); }

void clear_staged_update() {
  SlotCell& slot = staged_slot();
  std::lock_guard guard(slot.lock);
  slot.value.reset();
}

std::optional<StagedUpdate> staged_update_snapshot() {
  SlotCell& slot = staged_slot();
  std::lock_guard guard(slot.lock);
  return slot.value;
}

UpdateSwitches UpdateSwitches::from_process() {
  return UpdateSwitches{env_text("QUILLMARK_UPDATE"), env_text("QUILLMARK_UPDATE_PRERELEASES"),
                        update::own_dir()};
}

bool updates_enabled(const UpdateSwitches& switches) { return switch_not_off(switches.update_env); }
bool updates_enabled() { return switch_not_off(env_text("QUILLMARK_UPDATE")); }

bool prereleases_enabled(const UpdateSwitches& switches) {
  if (switches.prereleases_env) return switch_on(switches.prereleases_env);
  const auto marker = prereleases_flag_path(switches.own_dir);
  if (!marker) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(*marker, ec));
}
bool prereleases_enabled() { return prereleases_enabled(UpdateSwitches::from_process()); }

std::optional<std::filesystem::path> own_dir() {
  const auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::filesystem::path> prereleases_flag_path(
    const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  return *dir / "update-prereleases";
}

bool is_installed_build(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*dir / "uninstall.exe", ec);
}
bool is_installed_build() { return is_installed_build(own_dir()); }

Status write_prereleases_flag(const std::optional<std::filesystem::path>& dir, bool on) {
  const auto marker = prereleases_flag_path(dir);
  if (!marker) return make_error("The companion's own folder is unknown.");
  if (on) return platform::replace_file_no_follow(*marker, "on");
  std::error_code ec;
  std::filesystem::remove(*marker, ec);
  if (ec) return make_error(os_error_text(ec));
  return ok();
}
Status write_prereleases_flag(bool on) { return write_prereleases_flag(own_dir(), on); }

UpdateStatus current_update_status(const std::string& version, const UpdateSwitches& switches) {
  const UpdateState state = update_state_snapshot();
  const std::optional<StagedUpdate> staged = staged_update_snapshot();
  UpdateStatus status;
  status.version = version;
  status.enabled = updates_enabled(switches);
  status.prereleases = prereleases_enabled(switches);
  status.latest = staged ? std::optional<std::string>(staged->version) : state.latest;
  status.message = state.message;
  status.phase = state.phase;
  status.ready = staged.has_value();
  if (staged) status.policy = staged->policy;
  return status;
}

UpdateStatus current_update_status(const std::string& version) {
  return current_update_status(version, UpdateSwitches::from_process());
}

}  // namespace qm::update
