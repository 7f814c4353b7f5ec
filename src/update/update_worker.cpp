#include "update/update_worker.h"

#include <sodium.h>

#include <iostream>

#include "common/path_text.h"
#include "platform/console.h"
#include "platform/program_files.h"
#include "platform/worker.h"

namespace qm::update {

const char* const kInstallerChangedText =
    "The staged installer changed after it was checked; it was not started.";

namespace {

// Ordinary argument quoting of the Windows command line.
std::string quote_argument(const std::string& arg, bool always) {
  if (!always && !arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string outcome_line(const UpdateCheckOutcome& outcome, const std::string& running) {
  switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::up_to_date:
      return "update: " + running + " is current";
    case UpdateCheckOutcome::Kind::failed:
      return "update: failed: " + outcome.failure;
    case UpdateCheckOutcome::Kind::busy:
      return "update: another update check is running";
    case UpdateCheckOutcome::Kind::staged:
      break;
  }
  const StagedUpdate& s = *outcome.staged;
  return "update: " + running + " -> " + s.version +
         (s.policy == Policy::optional ? " (staged, optional)" : " (staged)");
}

}  // namespace

std::string windows_installer_command_line(const std::string& installer,
                                           const std::string& own_folder) {
  return quote_argument(installer, true) + " " + quote_argument("/S", false) + " " +
         quote_argument("/R", false) + " /D=" + own_folder;
}

LaunchResult launch_installer(const StagedUpdate& staged,
                              const std::optional<std::filesystem::path>& own_folder) {
  if (!own_folder) return make_error("The companion's own folder is unknown.");
  auto program = platform::open_program_file(staged.installer);
  if (!program) return LaunchResult::refusal("The installer did not start: " + program.message());
  if (program->size() != staged.size) return LaunchResult::refusal(kInstallerChangedText);
  if (sodium_init() < 0) return LaunchResult::refusal(kInstallerChangedText);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  Status read = program->read_all([&](std::string_view piece) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  });
  if (!read) return LaunchResult::refusal("The installer did not start: " + read.message());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    text += hex[b >> 4];
    text += hex[b & 0x0F];
  }
  if (text != staged.sha256) return LaunchResult::refusal(kInstallerChangedText);
  // The folder option goes last and unquoted, as the installer reads it.
  Status started = platform::start_program(*program, {"/S", "/R"}, "/D=" + path_raw_text(*own_folder));
  if (!started) return make_error("The installer did not start: " + started.message());
  return ok();
}

UpdateHooks process_update_hooks(const std::string& running_version,
                                 std::function<void(int)> exit) {
  UpdateHooks h;
  // A sleep on the update worker ends at the program's end, and the loop with it.
  h.sleep = [](std::chrono::seconds d) { return platform::sleep_unless_stopped(d); };
  h.game_running = [] { return false; };
  h.check = [running_version] { return check_for_update(running_version); };
  h.launch = [](const StagedUpdate& staged) { return launch_installer(staged, own_dir()); };
  h.installed_build = [] { return is_installed_build(); };
  h.exit = std::move(exit);
  return h;
}

void update_worker(const UpdateHooks& hooks) {
  if (!hooks.sleep(kFirstCheckDelay)) return;
  while (true) {
    UpdateCheckOutcome outcome = hooks.check();
    switch (outcome.kind) {
      case UpdateCheckOutcome::Kind::up_to_date:
        clear_staged_update();
        break;
      case UpdateCheckOutcome::Kind::busy:
        break;  // another check runs: nothing changes, the slot is kept
      case UpdateCheckOutcome::Kind::failed:
        set_update_failure(std::nullopt, outcome.failure);
        break;
      case UpdateCheckOutcome::Kind::staged: {
        const StagedUpdate staged = *outcome.staged;
        if (!hooks.installed_build()) {
          set_update_status(staged.version,
                            staged.version + " is ready; this build does not install updates.");
          clear_staged_update();
          return;
        }
        if (staged.policy == Policy::optional) {
          store_staged_update(staged);
          set_update_status(staged.version, staged_message(staged.version, Policy::optional));
          break;
        }
        clear_staged_update();
        while (hooks.game_running()) {
          if (!hooks.sleep(kGameCloseInterval)) return;
        }
        const LaunchResult launched = hooks.launch(staged);
        if (launched) {
          hooks.exit(0);
          return;
        }
        set_update_failure(staged.version, launched.message());
        break;
      }
    }
    if (!hooks.sleep(kCheckInterval)) return;
  }
}

void update_check_once(const std::function<UpdateCheckOutcome()>& check) {
  UpdateCheckOutcome outcome = check();
  // A staged installer stays in the update folder; the update thread's next
  // cycle finds and reuses it.
  if (outcome.kind == UpdateCheckOutcome::Kind::failed) {
    set_update_failure(std::nullopt, outcome.failure);
  }
}

Status start_update_check(const std::string& running_version,
                          const std::function<bool()>& enabled) {
  if (!enabled()) return make_error("Automatic updates are off.");
  if (UPDATE_CHECK_RUNNING.load()) return ok();
  // The page that asked sees the check under way from its next status read,
  // before the thread has started.
  set_update_progress(std::nullopt, "Checking\u2026");
  Status queued = platform::process_worker("qm-update-check").post([running_version] {
    update_check_once([&] { return check_for_update(running_version); });
  });
  // Past the program's end the check is dropped.
  if (!queued && !platform::process_worker("qm-update-check").stopped()) return queued;
  return ok();
}

Status install_staged_update(const UpdateHooks& hooks) {
  std::optional<StagedUpdate> staged = take_staged_update();
  if (!staged) return make_error("No update is ready to install.");
  if (hooks.game_running()) {
    put_back_staged_update(std::move(*staged));
    return make_error("Close the game first; the installer would close it.");
  }
  const LaunchResult launched = hooks.launch(*staged);
  if (!launched) {
    // A refused installer leaves the slot empty, and the status says so
    // rather than that it is ready; any other failure keeps it ready.
    if (launched.is_refusal()) {
      set_update_failure(staged->version, launched.message());
    } else {
      put_back_staged_update(std::move(*staged));
    }
    return make_error(launched.message());
  }
  hooks.exit(0);
  return ok();
}

std::optional<int> run_update_cli(const std::vector<std::string>& args, std::ostream& out,
                                  const std::function<bool()>& enabled,
                                  const std::function<UpdateCheckOutcome()>& check,
                                  const std::string& running_version) {
  bool asked = false;
  for (size_t i = 1; i < args.size(); ++i) asked = asked || args[i] == "--check-update";
  if (!asked) return std::nullopt;
  platform::attach_parent_console();
  if (!enabled()) {
    out << "update: off\n";
  } else {
    out << outcome_line(check(), running_version) << "\n";
  }
  out.flush();
  return 0;
}

std::optional<int> run_update_cli(const std::vector<std::string>& args) {
  const std::string running = QM_APP_VERSION;
  return run_update_cli(
      args, std::cout, [] { return updates_enabled(); },
      [running] { return check_for_update(running); }, running);
}

}  // namespace qm::update
