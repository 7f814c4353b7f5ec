// The game folder opened up with icacls from the system folder: the built-in
// Users group (by its security identifier, so the name's language does not
// matter) gets modify rights on the folder and everything in it, inherited by
// files and folders made in it later.

#include "platform/write_access.h"

#include "common/text.h"
#include "platform/child_process.h"
#include "platform/win32/wide.h"

namespace qm::platform {

AccessTool default_access_tool() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  std::filesystem::path program = L"C:\\Windows\\System32";
  if (length > 0 && length < MAX_PATH) program = std::wstring(folder, length);
  return {program / L"icacls.exe", "icacls"};
}

// The folder is held open by a handle that lets nobody delete or rename it
// while it is held, and its final path is the one checked and granted.
Result<OpenFolder> OpenFolder::open(const std::filesystem::path& folder) {
  HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return make_error(win32::error_text(GetLastError()));
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  if (length == 0 || length >= path.size()) {
    std::string error = win32::error_text(GetLastError());
    CloseHandle(h);
    return make_error(error);
  }
  path.resize(length);
  // "\\?\C:\..." as the system gives it; "\\?\UNC\..." stays as it is.
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.rfind(L"\\\\?\\UNC\\", 0) != 0) path.erase(0, 4);
  return OpenFolder(reinterpret_cast<std::intptr_t>(h), std::filesystem::path(path));
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_handle(other.m_handle), m_resolved(std::move(other.m_resolved)) {
  other.m_handle = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = other.m_handle;
    m_resolved = std::move(other.m_resolved);
    other.m_handle = -1;
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool OpenFolder::is_folder() const {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool OpenFolder::holds_file(const std::string& name) const {
  const DWORD attributes = GetFileAttributesW((m_resolved / win32::wide(name)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

Status grant_user_write(const OpenFolder& opened, const AccessTool& tool) {
  const std::filesystem::path& folder = opened.resolved();
  // Each argument is quoted on its own, so the folder's name is only ever a
  // name; /L acts on a link inside instead of following it.
  Result<ChildOutput> run = run_captured(
      tool.program, {win32::narrow(folder.native()), "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/L"});
  if (!run) return make_error(tool.name + " could not start: " + run.message());
  if (run->exit_code == 0) return ok();
  std::string output(trim_unicode(to_utf8_lossy(run->out)));
  if (output.empty()) output = std::string(trim_unicode(to_utf8_lossy(run->err)));
  return make_error(tool.name + " failed: " + output);
}

}  // namespace qm::platform
