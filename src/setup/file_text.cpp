#include "setup/file_text.h"

#include <cerrno>
#include <fstream>

#include "common/os_error.h"
#include "common/path_text.h"
#include "common/text.h"

namespace qm::setup_detail {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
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
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return os_error_text(errno ? errno : EIO);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  const int write_errno = errno;
  if (!out) return os_error_text(write_errno ? write_errno : EIO);
  out.close();
  if (!out) return os_error_text(errno ? errno : EIO);
  return std::nullopt;
}

bool has_extension_ci(const std::filesystem::path& path, std::string_view ext) {
  const std::string name = path_raw_text(path.filename());
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return iequals_ascii(std::string_view(name).substr(dot + 1), ext);
}

}  // namespace qm::setup_detail
