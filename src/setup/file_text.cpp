#include "setup/file_text.h"

#include "common/path_text.h"
#include "common/text.h"
#include "platform/safe_files.h"

namespace qm::setup_detail {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           size_t max_bytes) {
  auto bytes = platform::read_regular_file(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path, size_t max_bytes) {
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::optional<std::string> write_file_bytes(const std::filesystem::path& path,
                                            std::string_view bytes) {
  if (auto written = platform::replace_file_no_follow(path, bytes); !written) {
    return written.message();
  }
  return std::nullopt;
}

bool has_extension_ci(const std::filesystem::path& path, std::string_view ext) {
  const std::string name = path_raw_text(path.filename());
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return iequals_ascii(std::string_view(name).substr(dot + 1), ext);
}

}  // namespace qm::setup_detail
