#include "setup/bepinex_log.h"

#include <fstream>
#include <system_error>

#include "common/text.h"
#include "setup/file_text.h"

namespace qm {
namespace {

constexpr std::string_view kLoadingMarker = "Loading [Corvane Deck Tracker ";
constexpr size_t kBaselineHeadBytes = 4096;

// Where the text written after `baseline` begins in the open file: 0 unless
// it is still the same file, not cut shorter and beginning as it did.
uint64_t offset_after(std::ifstream& in, const std::filesystem::path& log_file,
                      const LogBaseline& baseline, uint64_t length) {
  if (!baseline.file) return 0;
  const auto now = platform::file_identity(log_file);
  if (!now || now->device != baseline.file->device || now->file != baseline.file->file ||
      length < baseline.file->size) {
    return 0;
  }
  std::string head(baseline.head.size(), '\0');
  in.seekg(0, std::ios::beg);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const bool same = in.gcount() == static_cast<std::streamsize>(head.size()) && head == baseline.head;
  in.clear();
  return same ? baseline.file->size : 0;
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

LogBaseline log_baseline(const std::filesystem::path& log_file) {
  LogBaseline baseline{platform::file_identity(log_file), {}};
  if (!baseline.file) return baseline;
  std::ifstream in(log_file, std::ios::binary);
  char buffer[kBaselineHeadBytes];
  in.read(buffer, sizeof buffer);
  baseline.head.assign(buffer, static_cast<size_t>(in.gcount()));
  return baseline;
}

std::string read_log_tail(const std::filesystem::path& log_file, const LogBaseline& baseline) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(log_file, ec)) return {};
  std::ifstream in(log_file, std::ios::binary);
  if (!in) return {};
  uint64_t start = 0;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end >= 0) {
    const auto length = static_cast<uint64_t>(end);
    // The same file as before the launch, not cut shorter since: only what
    // was appended after the launch counts.
    start = offset_after(in, log_file, baseline, length);
    if (length > start + kLogTailBytes) start = length - kLogTailBytes;
  }
  in.clear();
  in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
  if (!in) {
    in.clear();
    in.seekg(0, std::ios::beg);
  }
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < kLogTailBytes && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (bytes.size() > kLogTailBytes) bytes.resize(kLogTailBytes);
  return to_utf8_lossy(bytes);
}

std::optional<std::string> read_log_head(const std::filesystem::path& log_file,
                                         const LogBaseline& baseline, uint64_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(log_file, ec)) return std::nullopt;
  std::ifstream in(log_file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.clear();
  const uint64_t start =
      end >= 0 ? offset_after(in, log_file, baseline, static_cast<uint64_t>(end)) : 0;
  in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < max_bytes && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  if (bytes.size() > max_bytes) bytes.resize(max_bytes);
  return bytes;
}

LogScan scan_bepinex_log(const std::filesystem::path& game_dir, const LogBaseline& baseline) {
  return scan_log_text(read_log_tail(game_dir / kBepinexOutputLog, baseline));
}

bool chainloader_complete(const LogScan& scan) { return scan.chainloaderComplete; }
bool hooks_settled(const LogScan& scan) { return scan.hooksInstalled || scan.hooksFailed; }

}  // namespace qm
