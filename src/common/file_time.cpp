#include "common/file_time.h"

namespace qm {

uint64_t unix_ms(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

uint64_t unix_ms(std::filesystem::file_time_type time) {
  return unix_ms(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time)));
}

uint64_t now_unix_ms() { return unix_ms(std::chrono::system_clock::now()); }

std::filesystem::file_time_type file_time_from_unix_ms(uint64_t ms) {
  const std::chrono::system_clock::time_point sys{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::milliseconds(static_cast<int64_t>(ms)))};
  return std::chrono::file_clock::from_sys(sys);
}

}  // namespace qm
