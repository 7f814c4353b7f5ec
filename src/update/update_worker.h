#pragma once
// What happens with the result of an update check: the background update
// thread, the one-shot check the settings page asks for, installing a kept
// update, starting the installer and the `--check-update` mode.
//
// Installing means: start the installer that the check verified (checked
// again on the open file right before), then end this process with code 0 so
// that the installer can replace its files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "update/update_check.h"
#include "update/update_state.h"

namespace qm::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{10};
inline constexpr std::chrono::seconds kCheckInterval{900};
inline constexpr std::chrono::seconds kGameCloseInterval{60};

// The Windows command line that starts the installer: the program quoted,
// "/S", "/R", and "/D={folder}" appended raw and last, even with spaces.
std::string windows_installer_command_line(const std::string& installer,
                                           const std::string& own_folder);

// What became of a launch: started; not started, with the reason (the
// staged file was fine and stays ready); or refused, because the file at the
// staged name is no longer the one that was checked (gone, a link, a folder,
// a pipe, unreadable, or other bytes), so it must not stay ready.
class LaunchResult {
 public:
  LaunchResult(Status status)  // NOLINT(implicit): started, or not started
      : m_status(std::move(status)) {}
  LaunchResult(Error error)  // NOLINT(implicit): not started
      : m_status(std::move(error)) {}
  static LaunchResult refusal(std::string text) {
    LaunchResult r{make_error(std::move(text))};
    r.m_refused = true;
    return r;
  }

  explicit operator bool() const { return static_cast<bool>(m_status); }
  const std::string& message() const { return m_status.message(); }
  bool is_refusal() const { return m_refused; }

 private:
  Status m_status;
  bool m_refused = false;
};

// Opens the staged installer without following links and checks its size and
// digest on the open file; the same open file is what gets started.
LaunchResult launch_installer(const StagedUpdate& staged,
                              const std::optional<std::filesystem::path>& own_folder);

// The sentence for a staged installer that no longer has the size or digest
// it was checked with.
extern const char* const kInstallerChangedText;

// What the update thread and the commands depend on; `for_process` wires the
// real ones (the application's exit is given by the caller).
struct UpdateHooks {
  // Sleeps; answers false when the worker is to stop (only tests do that).
  std::function<bool(std::chrono::seconds)> sleep;
  std::function<bool()> game_running;
  std::function<UpdateCheckOutcome()> check;
  std::function<LaunchResult(const StagedUpdate&)> launch;
  std::function<bool()> installed_build;
  std::function<void(int)> exit;
};

UpdateHooks process_update_hooks(const std::string& running_version,
                                 std::function<void(int)> exit);

// The update thread's body.
void update_worker(const UpdateHooks& hooks);

// One check on the process's worker "qm-update-check", unless updates are
// off ("Automatic updates are off.") or a check already runs (success,
// nothing started).
Status start_update_check(const std::string& running_version,
                          const std::function<bool()>& enabled = [] { return updates_enabled(); });

// The body of the one-shot check thread.
void update_check_once(const std::function<UpdateCheckOutcome()>& check);

// The body of `install_update`. A refused installer leaves the slot empty
// and its refusal as the status message; any other failure puts the update
// back.
Status install_staged_update(const UpdateHooks& hooks);

// `--check-update`: nothing when the flag is absent, else prints one line to
// `out` and answers exit code 0.
std::optional<int> run_update_cli(const std::vector<std::string>& args, std::ostream& out,
                                  const std::function<bool()>& enabled,
                                  const std::function<UpdateCheckOutcome()>& check,
                                  const std::string& running_version);
std::optional<int> run_update_cli(const std::vector<std::string>& args);

}  // namespace qm::update
