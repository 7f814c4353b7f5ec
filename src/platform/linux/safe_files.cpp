#include "platform/safe_files.h"

#include "platform/linux/replace_at.h"
#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "common/os_error.h"

namespace qm::platform {
namespace {

using Fd = UniqueFd;

std::string random_suffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
  return text;
}

// O_NONBLOCK keeps the open of a pipe from waiting for a writer; the file is
// then refused by its type before anything is read.
Result<std::string> read_regular(const std::filesystem::path& path, size_t max_bytes,
                                 int extra_flags) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
  if (fd.get() < 0) return make_error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error(os_error_text(EINVAL));
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return make_error(too_large_text(max_bytes));
  std::string content;
  // With room past the bytes for a reader that reads ahead of them (a
  // parser's padding), so that it needs no copy of a large file.
  content.reserve(static_cast<size_t>(st.st_size) + kReadRoomBytes);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    if (content.size() + static_cast<size_t>(n) > max_bytes) return make_error(too_large_text(max_bytes));
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace

Result<RegularFileReader> RegularFileReader::open(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return make_error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error(os_error_text(EINVAL));
  const FileIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                              static_cast<uint64_t>(st.st_size)};
  return RegularFileReader(fd.release(), identity);
}

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : m_native(other.m_native), m_identity(other.m_identity) {
  other.m_native = -1;
}

RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept {
  if (this != &other) {
    close();
    m_native = other.m_native;
    m_identity = other.m_identity;
    other.m_native = -1;
  }
  return *this;
}

RegularFileReader::~RegularFileReader() { close(); }

void RegularFileReader::close() {
  if (m_native >= 0) ::close(static_cast<int>(m_native));
  m_native = -1;
}

Result<std::string> RegularFileReader::read_at(uint64_t offset, size_t max_bytes) const {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < max_bytes) {
    const size_t want = std::min(sizeof buffer, max_bytes - bytes.size());
    const ssize_t n = ::pread(static_cast<int>(m_native), buffer, want,
                              static_cast<off_t>(offset + bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

Result<std::string> read_file_no_follow(const std::filesystem::path& path, size_t max_bytes) {
  return read_regular(path, max_bytes, O_NOFOLLOW);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  return read_regular(path, max_bytes, 0);
}

Status replace_file_at(int folder, const std::string& name, std::string_view bytes,
                       FileAccess access) {
  mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
  bool keep_mode = false;
  if (access == FileAccess::keep_existing) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 0777;  // set-id bits are never carried over
      keep_mode = true;
    }
  }

  std::string tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    tmp = "." + name + ".tmp-" + random_suffix();
    raw = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return make_error(os_error_text(errno));
  Fd fd(raw);

  auto fail = [&](int code) -> Status {
    ::unlinkat(folder, tmp.c_str(), 0);
    return make_error(os_error_text(code));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // The creation mode passes through the umask; a kept mode is set whole.
  if (keep_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int code = fd.close_now(); code != 0) return fail(code);
  if (::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) return fail(errno);
  return ok();
}

Status replace_file_no_follow(const std::filesystem::path& target, std::string_view bytes,
                              FileAccess access) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  // The parent is taken as named (links in its path followed); only the
  // final name is never followed.
  Fd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return make_error(os_error_text(errno));
  return replace_file_at(folder.get(), target.filename().string(), bytes, access);
}

Status write_fresh_file_no_follow(const std::filesystem::path& path, std::string_view bytes,
                                  FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(os_error_text(errno));
  const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (raw < 0) return make_error(os_error_text(errno));
  Fd fd(raw);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return make_error(os_error_text(errno));
  if (const int code = fd.close_now(); code != 0) return make_error(os_error_text(code));
  return ok();
}

void with_folder_save_turn(const std::filesystem::path& folder,
                           const std::function<void()>& work) {
  const std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
  // The lock belongs to this open folder; closing it (or the process's end)
  // gives it back.
  Fd dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    while (::flock(dir.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  work();
}

}  // namespace qm::platform
