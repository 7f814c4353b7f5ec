#include "setup/game_launch.h"

#include <optional>
#include <system_error>

#include "common/platform_texts.h"
#include "common/text.h"
#include "platform/contained_files.h"
#include "setup/file_text.h"

namespace qm {
namespace {

// The error log needs only its first lines; more than this is not read.
constexpr uint64_t kErrorLogMaxBytes = 1024 * 1024;

std::string fatal_error_lines(std::string_view text) {
  const std::vector<std::string> lines = setup_detail::split_lines(text);
  std::string joined;
  for (size_t i = 0; i < lines.size() && i < 3; ++i) {
    if (i > 0) joined += ' ';
    joined += lines[i];
  }
  return joined;
}

// The output log's last line since the launch; nothing when it has none.
std::optional<std::string> last_log_line(const std::filesystem::path& game_dir,
                                         const LogBaseline& baseline) {
  const std::vector<std::string> lines =
      setup_detail::split_lines(read_log_tail(game_dir / kBepinexOutputLog, baseline));
  if (lines.empty()) return std::nullopt;
  return lines.back();
}

const char* progress_label(const LogScan& scan) {
  if (scan.interopGenerating) return "generating interop assemblies";
  if (scan.chainloaderComplete) return "starting the game";
  return "waiting for the game";
}

Result<LogScan> launch_and_watch(const SetupPlatform& platform,
                                 const std::filesystem::path& game_dir, const LogRule& rule,
                                 std::chrono::seconds limit, const ProgressLine& progress) {
  // Below the game folder nothing is followed: a link on the way is left
  // alone, and so is what it leads to.
  (void)platform::remove_below(game_dir, kBepinexOutputLog);
  (void)platform::remove_below(game_dir, kBepinexErrorLog);
  // What is still there could not be deleted: it is an earlier session's.
  const LaunchBaseline baseline{log_baseline(game_dir / kBepinexOutputLog),
                                log_baseline(game_dir / kBepinexErrorLog)};
  if (Status launched = launch_game_via_steam(platform); !launched) return launched.error();
  Result<LogScan> result = wait_for_bepinex(platform, game_dir, rule, limit, progress, baseline);
  close_game(platform);
  return result;
}

}  // namespace

std::string steam_launch_text() { return "steam://rungameid/" + std::to_string(kSteamAppId); }

Status launch_game_via_steam(const SetupPlatform& platform) {
  Result<int> code = platform.open_url(steam_launch_text());
  if (!code) return make_error(launch_unstarted_text(platform_texts(), code.message()));
  if (*code == 0) return ok();
  return make_error(launch_refused_text(platform_texts(), *code));
}

Result<LogScan> wait_for_bepinex(const SetupPlatform& platform,
                                 const std::filesystem::path& game_dir, const LogRule& rule,
                                 std::chrono::seconds limit, const ProgressLine& progress,
                                 const LaunchBaseline& baseline) {
  const SetupClock::time_point start = platform.now();
  SetupClock::time_point last_progress = start;
  const std::filesystem::path error_log = game_dir / kBepinexErrorLog;
  // Whether a game process showed up since the launch: looked for on every
  // pass until it has.
  bool game_seen = false;
  while (true) {
    platform.sleep(platform.timings.log_poll);
    const LogScan scan = scan_bepinex_log(game_dir, baseline.output);
    if (rule(scan)) return scan;
    if (!game_seen) game_seen = platform.find_game().has_value();

    std::error_code ec;
    if (std::filesystem::is_regular_file(error_log, ec)) {
      std::string text = read_log_head(error_log, baseline.error, kErrorLogMaxBytes).value_or("");
      if (!is_valid_utf8(text)) text.clear();
      if (!trim_unicode(text).empty()) {
        return make_error("BepInEx reported a fatal error: " + fatal_error_lines(text));
      }
    }

    if (scan.bepinexStarted && !platform.find_game()) {
      return make_error("The game closed before BepInEx finished starting.");
    }

    const SetupClock::time_point now = platform.now();
    if (now - start > limit) {
      const std::string minutes = std::to_string(limit.count() / 60);
      const std::optional<std::string> last_line = last_log_line(game_dir, baseline.output);
      // No game process and not a line in the log: the launch never reached
      // the game, and BepInEx is not to blame.
      if (!game_seen && !last_line) {
        return make_error("Corvane TCG did not start: no game process appeared in the " +
                          minutes +
                          " minutes after the launch was handed to Steam. Look in Steam: it "
                          "may be closed, signed out, still updating the game or waiting on a "
                          "message.");
      }
      return make_error("Timed out after " + minutes + " minutes waiting for BepInEx. Last line: " +
                        last_line.value_or("(empty log)"));
    }
    if (now - last_progress > platform.timings.progress_every) {
      last_progress = now;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      progress(std::string(progress_label(scan)) + "\u2026 " + std::to_string(seconds) + "s");
    }
  }
}

void close_game(const SetupPlatform& platform) {
  const std::optional<uint32_t> pid = platform.find_game();
  if (!pid) return;
  // Held now, so that the forced end below reaches this process and no
  // other one that may get its id later.
  std::unique_ptr<GameProcessHold> held = platform.hold_game(*pid);
  (void)platform.request_game_close();

  const SetupClock::time_point asked = platform.now();
  while (true) {
    if (!platform.find_game()) return;
    if (platform.now() - asked >= platform.timings.close_wait) break;
    platform.sleep(platform.timings.close_poll);
  }
  if (held) held->terminate();
  if (!platform.find_game()) return;
  for (int i = 0; i < platform.timings.end_checks; ++i) {
    platform.sleep(platform.timings.end_poll);
    if (!platform.find_game()) return;
  }
}

Result<LogScan> first_launch(const SetupPlatform& platform, const std::filesystem::path& game_dir,
                             const ProgressLine& progress) {
  return launch_and_watch(platform, game_dir, chainloader_complete,
                          platform.timings.first_launch_limit, progress);
}

Result<LogScan> second_launch(const SetupPlatform& platform, const std::filesystem::path& game_dir,
                              const ProgressLine& progress) {
  return launch_and_watch(platform, game_dir, hooks_settled, platform.timings.second_launch_limit,
                          progress);
}

}  // namespace qm
