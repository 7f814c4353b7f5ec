#include "platform/file_times.h"

#include <system_error>

namespace qm::platform {

std::optional<std::filesystem::file_time_type> file_modified_time(const std::filesystem::path& path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

}  // namespace qm::platform
