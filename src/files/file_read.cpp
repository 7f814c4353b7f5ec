#include "files/file_read.h"

#include "common/text.h"
#include "platform/safe_files.h"

namespace qm {

Result<std::string> read_file_utf8(const std::filesystem::path& path, size_t max_bytes) {
  auto bytes = platform::read_regular_file(path, max_bytes);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return make_error("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace qm
