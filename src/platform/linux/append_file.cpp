#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace qm::platform {

// The open never waits: O_NONBLOCK keeps a pipe at the name from holding it
// until a reader comes, and O_NOFOLLOW refuses a link. The descriptor is then
// refused unless it is a regular file, and only a regular file is emptied.
Result<AppendFile> AppendFile::open(const std::filesystem::path& path, bool empty_first) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        0644);
  if (fd < 0) return make_error(os_error_text(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(os_error_text(EINVAL));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (empty_first && ::ftruncate(fd, 0) != 0)) {
    const int code = errno;
    ::close(fd);
    return make_error(os_error_text(code));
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
