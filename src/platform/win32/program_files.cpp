// Downloaded programs on Windows. The private folder carries an access list
// naming the user alone. A program is opened at its name itself (never through
// a link) and kept open without sharing write or delete access, so while it is
// open nobody can change, replace or rename it; the process is then created
// suspended from that name, its image is checked to be the very file held
// open, and only then does it run.

#include "platform/program_files.h"

#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <vector>

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

Error last_error() { return make_error(win32::error_text(GetLastError())); }
Error failure(DWORD code) { return make_error(win32::error_text(code)); }

HANDLE handle_of(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The user this process runs as, or nothing.
std::vector<unsigned char> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  win32::Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const DWORD length = GetLengthSid(user->User.Sid);
  const auto* bytes = static_cast<const unsigned char*>(user->User.Sid);
  return std::vector<unsigned char>(bytes, bytes + length);
}

// Volume and file index of an open file.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// The image file of a process, opened for its identity.
win32::Handle open_image_of(HANDLE process) {
  std::vector<wchar_t> buffer(32768);
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) return {};
  return win32::Handle(CreateFileW(std::wstring(buffer.data(), length).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

Result<std::filesystem::path> private_folder(const std::filesystem::path& parent,
                                             const std::string& name) {
  const std::filesystem::path dir = parent / win32::wide(name);
  win32::OwnerOnlySecurity owner_only;
  if (owner_only.get() == nullptr) return make_error("The folder's access list could not be made.");
  if (!CreateDirectoryW(dir.c_str(), owner_only.get()) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_error();
  }
  win32::Handle folder(CreateFileW(dir.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return failure(ERROR_CANT_ACCESS_FILE);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(ERROR_DIRECTORY);
  if (!win32::name_holds(dir, folder.get(), true)) return failure(ERROR_CANT_ACCESS_FILE);

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return last_error();
  }
  std::vector<unsigned char> user = current_user_sid();
  const bool mine = owner != nullptr && !user.empty() && EqualSid(owner, user.data());
  LocalFree(descriptor);
  if (!mine) return failure(ERROR_ACCESS_DENIED);

  // A folder made earlier keeps only the user's entry from now on.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(owner_only.get()->lpSecurityDescriptor, &present, &dacl, &defaulted)) {
    return last_error();
  }
  const DWORD set = SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr);
  if (set != ERROR_SUCCESS) return failure(set);
  return dir;
}

OpenProgram::~OpenProgram() {
  if (m_handle >= 0) CloseHandle(handle_of(m_handle));
}

OpenProgram::OpenProgram(OpenProgram&& other) noexcept
    : m_handle(other.m_handle), m_size(other.m_size), m_path(std::move(other.m_path)) {
  other.m_handle = -1;
}

OpenProgram& OpenProgram::operator=(OpenProgram&& other) noexcept {
  if (this != &other) {
    if (m_handle >= 0) CloseHandle(handle_of(m_handle));
    m_handle = other.m_handle;
    m_size = other.m_size;
    m_path = std::move(other.m_path);
    other.m_handle = -1;
  }
  return *this;
}

Status OpenProgram::read_all(const std::function<void(std::string_view)>& sink) const {
  if (!is_open()) return failure(ERROR_INVALID_HANDLE);
  std::string buffer(1 << 16, '\0');
  uint64_t offset = 0;
  while (true) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(handle_of(m_handle), buffer.data(), static_cast<DWORD>(buffer.size()), &read, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return ok();
      return failure(error);
    }
    if (read == 0) return ok();
    sink(std::string_view(buffer.data(), read));
    offset += read;
  }
}

Result<OpenProgram> open_program_file(const std::filesystem::path& path) {
  // Shared for reading only: the program can be read and started, but not
  // written, replaced, renamed or deleted while it is held.
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_error();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK || !win32::name_holds(path, file.get(), false)) {
    return failure(ERROR_CANT_ACCESS_FILE);
  }
  OpenProgram program;
  program.m_handle = reinterpret_cast<intptr_t>(file.release());
  program.m_size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  program.m_path = path;
  return program;
}

Status start_program(const OpenProgram& program, const std::vector<std::string>& args,
                     const std::string& raw_tail) {
  if (!program.is_open()) return failure(ERROR_INVALID_HANDLE);
  std::wstring line = win32::command_line(program.m_path, args);
  if (!raw_tail.empty()) line += L" " + win32::wide(raw_tail);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.m_path.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                      &info)) {
    return last_error();
  }
  win32::Handle process(info.hProcess);
  win32::Handle thread(info.hThread);
  win32::Handle image = open_image_of(process.get());
  if (!image.valid() || !same_file(image.get(), handle_of(program.m_handle))) {
    TerminateProcess(process.get(), 1);
    return make_error("The program at " + win32::narrow(program.m_path.native()) +
                      " is not the file that was checked.");
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return failure(error);
  }
  return ok();
}

}  // namespace qm::platform
