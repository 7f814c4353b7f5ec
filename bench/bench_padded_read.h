#pragma once
// The benchmarks' bare file read: one status call and reads into a buffer kept
// between files, with simdjson's padding after the bytes.

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace qm::bench {

// The regular file open at `fd`, or nothing when it is not one.
inline std::optional<std::string_view> read_padded(int fd, std::string& buffer) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const size_t size = static_cast<size_t>(st.st_size);
  if (buffer.size() < size + simdjson::SIMDJSON_PADDING) {
    buffer.resize(size + simdjson::SIMDJSON_PADDING);
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return std::string_view(buffer.data(), got);
}

}  // namespace qm::bench
