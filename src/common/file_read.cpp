#include "common/file_read.h"

#include <cerrno>
#include <fstream>

#include "common/os_error.h"
#include "common/text.h"

namespace qm {

Result<std::string> read_file_bytes_or_error(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(os_error_text(errno != 0 ? errno : EIO));
  std::string out;
  char buffer[16384];
  errno = 0;
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    out.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return make_error(os_error_text(errno != 0 ? errno : EIO));
  return out;
}

Result<std::string> read_file_utf8(const std::filesystem::path& path) {
  auto bytes = read_file_bytes_or_error(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return make_error("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace qm
