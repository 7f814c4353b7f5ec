#include "platform/win32/wide.h"

#include <algorithm>

#include <chrono>
#include <cstdint>

#include <sddl.h>

#include <vector>

#include "common/text.h"

namespace qm::platform::win32 {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ULL;

uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16_lossy(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring quote_argument(std::wstring_view argument, bool always) {
  if (!always && !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line = quote_argument(program.native());
  for (const std::string& argument : args) line += L" " + quote_argument(wide(argument));
  return line;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) message = narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

bool name_holds(const std::filesystem::path& path, HANDLE opened, bool folder) {
  Handle name(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!name.valid()) return false;
  BY_HANDLE_FILE_INFORMATION at_name{};
  BY_HANDLE_FILE_INFORMATION held{};
  if (!GetFileInformationByHandle(name.get(), &at_name) || !GetFileInformationByHandle(opened, &held)) {
    return false;
  }
  if ((at_name.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if (((at_name.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return false;
  return at_name.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
         at_name.nFileIndexHigh == held.nFileIndexHigh && at_name.nFileIndexLow == held.nFileIndexLow;
}

uint64_t unix_ms_of(const FILETIME& time) {
  const uint64_t ticks = ticks_of(time);
  if (ticks < kEpochDifference) return 0;
  return (ticks - kEpochDifference) / 10000;
}

std::filesystem::file_time_type file_time_of(const FILETIME& time) {
  const auto since_1970 = std::chrono::duration<int64_t, std::ratio<1, 10000000>>(
      static_cast<int64_t>(ticks_of(time)) - static_cast<int64_t>(kEpochDifference));
  const std::chrono::system_clock::time_point sys(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
  return std::chrono::file_clock::from_sys(sys);
}

OwnerOnlySecurity::OwnerOnlySecurity() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return;
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &sid)) return;
  // Protected (no inherited entries), full access for the user only.
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
  LocalFree(sid);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &m_descriptor, nullptr)) {
    m_descriptor = nullptr;
    return;
  }
  m_attributes.nLength = sizeof m_attributes;
  m_attributes.lpSecurityDescriptor = m_descriptor;
  m_attributes.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (m_descriptor != nullptr) LocalFree(m_descriptor);
}

BOOL create_process(const wchar_t* program, wchar_t* line, DWORD flags, const STARTUPINFOW& startup,
                    const std::vector<HANDLE>& handed_down, PROCESS_INFORMATION& info) {
  std::vector<HANDLE> handles;
  for (HANDLE h : handed_down) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE &&
        std::find(handles.begin(), handles.end(), h) == handles.end()) {
      handles.push_back(h);
    }
  }
  STARTUPINFOEXW extended{};
  extended.StartupInfo = startup;
  if (handles.empty()) {
    extended.StartupInfo.cb = sizeof(STARTUPINFOW);
    return CreateProcessW(program, line, nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &extended.StartupInfo, &info);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return FALSE;
  BOOL created = FALSE;
  if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes;
    created = CreateProcessW(program, line, nullptr, nullptr, TRUE,
                             flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &extended.StartupInfo, &info);
  }
  const DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  SetLastError(error);
  return created;
}

}  // namespace qm::platform::win32
