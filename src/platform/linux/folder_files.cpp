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

}  // namespace qm::platform
