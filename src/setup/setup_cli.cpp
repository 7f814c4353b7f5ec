#include "setup/setup_cli.h"

#include <cstdio>
#include <system_error>

#include "common/os_error.h"
#include "common/path_text.h"
#include "platform/append_file.h"
#include "platform/console.h"
#include "setup/auto_setup.h"
#include "setup/game_dir.h"
#include "setup/setup_runner.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Folders of the system itself, never opened up: the root, its top-level
// folders, and everything under the ones that hold the system's programs,
// settings and kernel interfaces.
bool is_system_folder(const fs::path& canonical) {
  if (canonical == canonical.root_path()) return true;
  if (canonical.parent_path() == canonical.root_path()) return true;
  const fs::path top = *std::next(canonical.begin());
  static const char* const kSystemTrees[] = {"bin",  "boot", "dev", "etc",   "lib",   "lib32",
                                             "lib64", "libx32", "proc", "run", "sbin", "sys", "usr"};
  for (const char* name : kSystemTrees) {
    if (top == name) return true;
  }
  return false;
}

Status check_grant_folder(const std::string& folder) {
  const fs::path given = path_from_utf8(folder);
  std::error_code ec;
  const fs::path canonical = fs::canonical(given, ec);
  if (ec) return make_error(folder + ": " + os_error_text(ec));
  if (is_system_folder(canonical)) {
    return make_error(folder + " is a system folder; its access stays as it is.");
  }
  if (!fs::is_directory(canonical, ec) ||
      !fs::is_regular_file(fs::symlink_status(canonical / kGameExeFile, ec))) {
    return make_error(folder + " does not contain " + kGameExeFile + ".");
  }
  return ok();
}

void print_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

SetupArgs parse_setup_args(const std::vector<std::string>& args) {
  SetupArgs out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--game-dir" || a == "--grant-write") {
      std::optional<std::string> value;
      if (i + 1 < args.size()) value = args[++i];
      (a == "--game-dir" ? out.game_dir : out.grant_folder) = value;
    } else if (a == "--skip-launch") {
      out.skip_launch = true;
    } else if (a == "--setup-game") {
      out.setup_game = true;
    }
  }
  return out;
}

SetupCliServices default_setup_cli_services() {
  return SetupCliServices{default_setup_platform(), platform::default_access_tool(), print_stdout};
}

std::optional<int> run_setup_cli(const std::vector<std::string>& args,
                                 const SetupCliServices& services) {
  const SetupArgs parsed = parse_setup_args(args);
  if (parsed.grant_folder) return run_grant_write(*parsed.grant_folder, services);
  if (parsed.setup_game) return run_setup_mode(parsed, services);
  return std::nullopt;
}

int run_grant_write(const std::string& folder, const SetupCliServices& services) {
  platform::attach_parent_console();
  Status done = check_grant_folder(folder);
  if (done) {
    done = platform::grant_user_write(fs::canonical(path_from_utf8(folder)), services.access_tool);
  }
  if (done) return 0;
  services.print("write access: " + done.message() + "\n");
  return 1;
}

int run_setup_mode(const SetupArgs& args, const SetupCliServices& services) {
  platform::attach_parent_console();
  // Emptied once, then only appended to, so that lines another process
  // appends meanwhile are kept.
  std::optional<platform::AppendFile> log;
  if (const auto path = setup_log_path()) {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (auto opened = platform::AppendFile::open(*path, true)) log.emplace(std::move(*opened));
  }
  auto write_log = [&log](const std::string& line) {
    if (log) (void)log->append(line + "\n");
  };
  const SetupProgress cli_setup_progress = [&](const std::string& line) {
    services.print("[setup] " + line + "\n");
    write_log(line);
  };

  Status outcome = ok();
  if (const auto payload = services.platform.payload_dir()) {
    SetupOptions options;
    if (args.game_dir) options.game_dir = path_from_utf8(*args.game_dir);
    options.skip_launch = args.skip_launch;
    outcome = run_setup(options, *payload, cli_setup_progress, services.platform);
  } else {
    outcome = make_error(kPayloadMissingText);
  }
  const std::string final_line = outcome ? std::string("done") : "failed: " + outcome.message();
  services.print("[setup] " + final_line + "\n");
  write_log(final_line);
  return outcome ? 0 : 1;
}

}  // namespace qm
