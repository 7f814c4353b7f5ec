#include "platform/folder_files.h"

#include "platform/linux/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"
#include "platform/safe_files.h"

namespace qm::platform {
namespace {

uint64_t unix_ms_of(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

using Fd = UniqueFd;

// Reads the open file into `buffer` (grown as needed, kept between files),
// leaving `zero_tail` zero bytes after what was read. The size from the
// file's status ends the read without a further call; a file whose status
// says 0 is read to its end.
Result<std::string_view> read_open_file(int fd, size_t size, size_t max_bytes, size_t zero_tail,
                                        std::string& buffer) {
  if (size > max_bytes) return make_error(too_large_text(max_bytes));
  const size_t first = size > 0 ? size : 4096;
  if (buffer.size() < first + zero_tail) buffer.resize(first + zero_tail);
  size_t got = 0;
  for (;;) {
    if (buffer.size() - zero_tail == got) buffer.resize(buffer.size() * 2);
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - zero_tail - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > max_bytes) return make_error(too_large_text(max_bytes));
    if (size > 0 && got == size) break;
  }
  std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(got), zero_tail, '\0');
  return std::string_view(buffer.data(), got);
}


// Calls `visit` with the folder's descriptor, the entry and its name for each
// entry that `wanted` takes (all when it is null), "." and ".." left out;
// false when the folder cannot be opened.
template <class Visit>
bool for_each_wanted_entry(const std::filesystem::path& folder,
                           bool (*wanted)(const std::filesystem::path& name), Visit&& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::filesystem::path entry_name(name);
    if (wanted != nullptr && !wanted(entry_name)) continue;
    visit(dir_fd, *entry, std::move(entry_name));
  }
  ::closedir(dir);
  return true;
}

}  // namespace

std::optional<std::vector<FolderFile>> list_regular_files(
    const std::filesystem::path& folder, bool (*wanted)(const std::filesystem::path& name)) {
  std::vector<FolderFile> out;
  const bool listed = for_each_wanted_entry(
      folder, wanted, [&](int dir_fd, const struct dirent& entry, std::filesystem::path name) {
        struct stat st {};
        if (::fstatat(dir_fd, entry.d_name, &st, 0) != 0) return;  // a dangling link too
        if (!S_ISREG(st.st_mode)) return;
        out.push_back(FolderFile{std::move(name), static_cast<uint64_t>(st.st_size),
                                 unix_ms_of(st.st_mtim)});
      });
  if (!listed) return std::nullopt;
  return out;
}

bool read_folder_files(const std::filesystem::path& folder,
                       bool (*wanted)(const std::filesystem::path& name), size_t max_bytes,
                       size_t zero_tail, const FolderFileTake& take) {
  std::string buffer;
  return for_each_wanted_entry(
      folder, wanted, [&](int dir_fd, const struct dirent& entry, std::filesystem::path name) {
        // A link, or an entry whose type the listing does not give, is looked
        // at first (through the link), so that only regular files are opened.
        if (entry.d_type != DT_REG) {
          if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return;
          struct stat st {};
          if (::fstatat(dir_fd, entry.d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
        }
        // O_NONBLOCK keeps the open from waiting on a pipe put in the file's
        // place since the listing; its status then leaves it out.
        const Fd fd(::openat(dir_fd, entry.d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (fd.get() < 0) {
          take(name, make_error(os_error_text(errno)));
          return;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
          take(name, make_error(os_error_text(errno)));
          return;
        }
        if (!S_ISREG(st.st_mode)) return;
        take(name,
             read_open_file(fd.get(), static_cast<size_t>(st.st_size), max_bytes, zero_tail, buffer));
      });
}

}  // namespace qm::platform
