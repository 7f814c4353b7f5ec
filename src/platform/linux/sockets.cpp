#include "platform/sockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace qm::platform {

std::optional<std::intptr_t> open_private_socket(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return std::nullopt;
  return fd;
}

std::vector<std::intptr_t> inheritable_sockets() {
  std::vector<std::intptr_t> out;
  DIR* folder = ::opendir("/proc/self/fd");  // itself close-on-exec
  if (folder == nullptr) return out;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    struct stat st {};
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    out.push_back(fd);
  }
  ::closedir(folder);
  return out;
}

void make_new_sockets_private(const std::vector<std::intptr_t>& earlier) {
  for (const std::intptr_t fd : inheritable_sockets()) {
    if (std::find(earlier.begin(), earlier.end(), fd) != earlier.end()) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace qm::platform
