#include "setup/bepinex_log.h"

#include <utility>

#include "common/text.h"
#include "platform/safe_files.h"
#include "setup/file_text.h"

namespace qm {
namespace {

constexpr std::string_view kLoadingMarker = "Loading [Corvane Deck Tracker ";
constexpr size_t kBaselineHeadBytes = 4096;

// Where the text written after `baseline` begins in the open file: 0 unless
// it is still the same file, not cut shorter and beginning as it did.
uint64_t offset_after(const platform::RegularFileReader& log, const LogBaseline& baseline) {
  if (!baseline.file) return 0;
  const platform::FileIdentity& now = log.identity();
  if (now.device != baseline.file->device || now.file != baseline.file->file ||
      now.size < baseline.file->size) {
    return 0;
  }
  const Result<std::string> head = log.read_at(0, baseline.head.size());
  return head && *head == baseline.head ? baseline.file->size : 0;
}

bool has(std::string_view line, std::string_view what) {
  return line.find(what) != std::string_view::npos;
}

std::optional<std::string> version_in(std::string_view line) {
  const size_t at = line.find(kLoadingMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kLoadingMarker.size());
  const size_t next = rest.find(kLoadingMarker);
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
  return std::string(trim_unicode(rest));
}

}  // namespace

LogScan scan_log_text(std::string_view text) {
  LogScan scan;
  for (const std::string& line : setup_detail::split_lines(text)) {
    if (auto version = version_in(line)) scan.loadedVersion = std::move(version);
    if (has(line, "BepInEx 6.") && has(line, "Preloader")) scan.bepinexStarted = true;
    if (has(line, "Generating interop assemblies") || has(line, "Running Cpp2IL")) {
      scan.interopGenerating = true;
    }
    if (has(line, "Chainloader startup complete")) scan.chainloaderComplete = true;
    if (has(line, "Hooks installed:")) scan.hooksInstalled = true;
    if (has(line, "Failed to install hooks")) scan.hooksFailed = true;
  }
  return scan;
}

// The logs are the game's files: each is read from one open regular file (a
// pipe or a device at the name is passed over without waiting), never more
// than the stated amount.
LogBaseline log_baseline(const std::filesystem::path& log_file) {
  Result<platform::RegularFileReader> log = platform::RegularFileReader::open(log_file);
  if (!log) return {};
  Result<std::string> head = log->read_at(0, kBaselineHeadBytes);
  if (!head) return {};
  return LogBaseline{log->identity(), std::move(*head)};
}

std::string read_log_tail(const std::filesystem::path& log_file, const LogBaseline& baseline) {
  Result<platform::RegularFileReader> log = platform::RegularFileReader::open(log_file);
  if (!log) return {};
  const uint64_t length = log->identity().size;
  // The same file as before the launch, not cut shorter since: only what was
  // appended after the launch counts.
  uint64_t start = offset_after(*log, baseline);
  if (length > start + kLogTailBytes) start = length - kLogTailBytes;
  return to_utf8_lossy(log->read_at(start, kLogTailBytes).value_or(std::string()));
}

std::optional<std::string> read_log_head(const std::filesystem::path& log_file,
                                         const LogBaseline& baseline, uint64_t max_bytes) {
  Result<platform::RegularFileReader> log = platform::RegularFileReader::open(log_file);
  if (!log) return std::nullopt;
  Result<std::string> bytes = log->read_at(offset_after(*log, baseline), max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

LogScan scan_bepinex_log(const std::filesystem::path& game_dir, const LogBaseline& baseline) {
  return scan_log_text(read_log_tail(game_dir / kBepinexOutputLog, baseline));
}

bool chainloader_complete(const LogScan& scan) { return scan.chainloaderComplete; }
bool hooks_settled(const LogScan& scan) { return scan.hooksInstalled || scan.hooksFailed; }

}  // namespace qm
