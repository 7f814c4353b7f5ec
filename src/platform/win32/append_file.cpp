// A log opened for appending data only (FILE_APPEND_DATA without
// FILE_WRITE_DATA): the system puts every write at the file's end, also when
// another process appends meanwhile. The name itself is opened, never a link's
// target, and anything but a plain file is refused. Emptying first goes
// through a short-lived handle that may write, checked the same way.

#include "platform/append_file.h"

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error last_error() { return make_error(win32::error_text(GetLastError())); }

// The handle when it is a plain file on disk at the name itself; the error
// otherwise.
Result<win32::Handle> plain_file(const std::filesystem::path& path, win32::Handle file) {
  if (!file.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK || !win32::name_holds(path, file.get(), false)) {
    return make_error(win32::error_text(ERROR_CANT_ACCESS_FILE));
  }
  return file;
}

Result<win32::Handle> open_name(const std::filesystem::path& path, DWORD access) {
  return plain_file(path, win32::Handle(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr)));
}

}  // namespace

Result<AppendFile> AppendFile::open(const std::filesystem::path& path, bool empty_first) {
  if (empty_first) {
    Result<win32::Handle> writer = open_name(path, GENERIC_WRITE);
    if (!writer) return writer.error();
    if (!SetEndOfFile(writer->get())) return last_error();
  }
  Result<win32::Handle> file = open_name(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (!file) return file.error();
  return AppendFile(reinterpret_cast<intptr_t>(file->release()));
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) CloseHandle(reinterpret_cast<HANDLE>(m_fd));
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (m_fd >= 0) CloseHandle(reinterpret_cast<HANDLE>(m_fd));
}

Status AppendFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(m_fd), bytes.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(written);
  }
  return ok();
}

}  // namespace qm::platform
