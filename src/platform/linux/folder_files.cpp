#include "platform/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"

namespace qm::platform {
namespace {

uint64_t unix_ms_of(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

std::string too_large(size_t max_bytes) {
  return "The file is larger than " + std::to_string(max_bytes) + " bytes.";
}

}  // namespace

std::optional<std::vector<FolderFile>> list_regular_files(
    const std::filesystem::path& folder, bool (*wanted)(const std::filesystem::path& name)) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const int dir_fd = ::dirfd(dir);
  std::vector<FolderFile> out;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::filesystem::path entry_name(name);
    if (wanted != nullptr && !wanted(entry_name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0) continue;  // a dangling link too
    if (!S_ISREG(st.st_mode)) continue;
    out.push_back(FolderFile{std::move(entry_name), static_cast<uint64_t>(st.st_size),
                             unix_ms_of(st.st_mtim)});
  }
  ::closedir(dir);
  return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error(os_error_text(EINVAL));
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return make_error(too_large(max_bytes));
  std::string content;
  content.resize(static_cast<size_t>(st.st_size));
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      // The file may have grown since its status was read.
      if (content.size() >= max_bytes) {
        char probe = 0;
        const ssize_t n = ::read(fd, &probe, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(os_error_text(errno));
        if (n > 0) return make_error(too_large(max_bytes));
        break;
      }
      content.resize(std::min(max_bytes, content.size() + 65536));
    }
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  content.resize(filled);
  return content;
}

}  // namespace qm::platform
