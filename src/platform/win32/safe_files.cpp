// Whole-file reads and replacements that never follow a reparse point (a
// symbolic link or junction) at the final name: reads open the name itself
// and refuse anything but a plain file; replacements write a fresh sibling
// created with CREATE_NEW and rename it over the target, which replaces a
// link there instead of writing through it.

#include "platform/safe_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <random>

#include "common/os_error.h"
#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

std::string random_suffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
  return text;
}

}  // namespace

namespace {

struct DiskFile {
  win32::Handle handle;
  BY_HANDLE_FILE_INFORMATION info{};
};

// A plain file on disk opened for reading: a folder, a device, a pipe and,
// unless `follow_links`, a reparse point at the name fail.
Result<DiskFile> open_disk_file(const std::filesystem::path& path, bool follow_links,
                                DWORD extra_flags) {
  DiskFile file{win32::Handle(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) | FILE_FLAG_BACKUP_SEMANTICS | extra_flags,
      nullptr))};
  if (!file.handle.valid()) return make_error(win32::error_text(GetLastError()));
  if (!GetFileInformationByHandle(file.handle.get(), &file.info)) {
    return make_error(win32::error_text(GetLastError()));
  }
  if ((file.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return make_error(os_error_text(EISDIR));
  }
  if ((file.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      GetFileType(file.handle.get()) != FILE_TYPE_DISK) {
    return make_error(win32::error_text(ERROR_CANT_ACCESS_FILE));
  }
  return file;
}

Result<std::string> read_plain_file(const std::filesystem::path& path, size_t max_bytes,
                                    bool follow_links) {
  Result<DiskFile> opened = open_disk_file(path, follow_links, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened) return opened.error();
  const win32::Handle& file = opened->handle;
  const BY_HANDLE_FILE_INFORMATION& info = opened->info;
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return make_error(too_large_text(max_bytes));
  std::string content;
  // With room past the bytes for a reader that reads ahead of them (a
  // parser's padding), so that it needs no copy of a large file.
  content.reserve(static_cast<size_t>(size) + kReadRoomBytes);
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
      return make_error(win32::error_text(GetLastError()));
    }
    if (read == 0) break;
    if (content.size() + read > max_bytes) return make_error(too_large_text(max_bytes));
    content.append(buffer, read);
  }
  return content;
}

}  // namespace

Result<RegularFileReader> RegularFileReader::open(const std::filesystem::path& path) {
  Result<DiskFile> opened = open_disk_file(path, true, 0);
  if (!opened) return opened.error();
  const BY_HANDLE_FILE_INFORMATION& info = opened->info;
  const FileIdentity identity{
      info.dwVolumeSerialNumber,
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
  return RegularFileReader(reinterpret_cast<std::intptr_t>(opened->handle.release()), identity);
}

RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept
    : m_native(other.m_native), m_identity(other.m_identity) {
  other.m_native = 0;
}

RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept {
  if (this != &other) {
    close();
    m_native = other.m_native;
    m_identity = other.m_identity;
    other.m_native = 0;
  }
  return *this;
}

RegularFileReader::~RegularFileReader() { close(); }

void RegularFileReader::close() {
  if (m_native != 0) CloseHandle(reinterpret_cast<HANDLE>(m_native));
  m_native = 0;
}

Result<std::string> RegularFileReader::read_at(uint64_t offset, size_t max_bytes) const {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < max_bytes) {
    const uint64_t at = offset + bytes.size();
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - bytes.size()));
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(m_native), buffer, want, &read, &where)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return make_error(win32::error_text(error));
    }
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return bytes;
}

Result<std::string> read_file_no_follow(const std::filesystem::path& path, size_t max_bytes) {
  return read_plain_file(path, max_bytes, false);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  return read_plain_file(path, max_bytes, true);
}

Status replace_file_no_follow(const std::filesystem::path& target, std::string_view bytes,
                              FileAccess access) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  const std::wstring base = target.filename().native();
  win32::OwnerOnlySecurity owner_only;
  SECURITY_ATTRIBUTES* security = access == FileAccess::owner_only ? owner_only.get() : nullptr;
  if (access == FileAccess::owner_only && security == nullptr) {
    return make_error("The file's access list could not be made.");
  }

  std::filesystem::path tmp;
  win32::Handle file;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    tmp = parent / (L"." + base + L".tmp-" + win32::wide(random_suffix()));
    file = win32::Handle(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
      error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (!file.valid()) return make_error(win32::error_text(error));

  auto fail = [&](DWORD code) -> Status {
    file.reset();
    DeleteFileW(tmp.c_str());
    return make_error(win32::error_text(code));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return fail(GetLastError());
    }
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return fail(GetLastError());
  file.reset();
  // The old file's attributes stay with the new one. A read-only file would
  // refuse to be replaced: its attribute is lifted for the move and put on
  // the new file after it (back on the old one when the move fails). A link
  // at the name is replaced, not looked through.
  DWORD kept = 0;
  if (access == FileAccess::keep_existing) {
    const DWORD old_attributes = GetFileAttributesW(target.c_str());
    if (old_attributes != INVALID_FILE_ATTRIBUTES &&
        (old_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      kept = old_attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    }
    if ((kept & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(target.c_str(), old_attributes & ~FILE_ATTRIBUTE_READONLY)) {
      return fail(GetLastError());
    }
  }
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if ((kept & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(target.c_str(), kept);
    return fail(error);
  }
  if (kept != 0) SetFileAttributesW(target.c_str(), kept);
  return ok();
}

Status write_fresh_file_no_follow(const std::filesystem::path& path, std::string_view bytes,
                                  FileAccess access) {
  win32::OwnerOnlySecurity owner_only;
  SECURITY_ATTRIBUTES* security = access == FileAccess::owner_only ? owner_only.get() : nullptr;
  if (access == FileAccess::owner_only && security == nullptr) {
    return make_error("The file's access list could not be made.");
  }
  // Deleting a link removes the link itself; the new file is then made where
  // nothing stands.
  if (!DeleteFileW(path.c_str())) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return make_error(win32::error_text(error));
  }
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return make_error(win32::error_text(GetLastError()));
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return make_error(win32::error_text(GetLastError()));
    }
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return make_error(win32::error_text(GetLastError()));
  return ok();
}

namespace {

// FNV-1a over the UTF-16 code units: the same folder gives the same name in
// every process of this program.
uint64_t fnv1a(const std::wstring& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const wchar_t unit : text) {
    hash ^= static_cast<uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

void with_folder_save_turn(const std::filesystem::path& folder,
                           const std::function<void()>& work) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
  const DWORD attributes = ec ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    work();
    return;
  }
  // Folder names are compared without letter case; one named mutex per
  // folder in this logon session stands for its turn. An abandoned mutex
  // (its holder ended) is taken over.
  std::wstring key = full.lexically_normal().native();
  while (key.size() > 3 && (key.back() == L'\\' || key.back() == L'/')) key.pop_back();
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\QuillmarkSaveTurn-%016llx",
                static_cast<unsigned long long>(fnv1a(key)));
  win32::Handle turn(CreateMutexW(nullptr, FALSE, name));
  bool held = false;
  if (turn.valid()) {
    const DWORD waited = WaitForSingleObject(turn.get(), INFINITE);
    held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  work();
  if (held) ReleaseMutex(turn.get());
}

}  // namespace qm::platform
