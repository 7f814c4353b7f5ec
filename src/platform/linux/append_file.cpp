#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace qm::platform {

Result<AppendFile> AppendFile::open(const std::filesystem::path& path, bool empty_first) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  if (empty_first) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return make_error(os_error_text(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(os_error_text(EINVAL));
  }
  return AppendFile(fd);
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(static_cast<int>(m_fd));
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (m_fd >= 0) ::close(static_cast<int>(m_fd));
}

Status AppendFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(m_fd), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

}  // namespace qm::platform
