#pragma once
// UTF-16 text and error descriptions for the Win32 calls.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform::win32 {

// UTF-8 text as a wide string for a W call (ill-formed UTF-8 as U+FFFD).
std::wstring wide(std::string_view utf8);

// A wide string from the system as UTF-8, unpaired surrogates as U+FFFD.
std::string narrow(std::wstring_view text);

// One argument quoted as the C runtime and CommandLineToArgvW read it back:
// quotes around an argument with spaces, tabs or quotes (or an empty one), a
// backslash before every inner quote, and the backslashes that precede a
// quote or the closing quote doubled. `always` quotes every argument.
std::wstring quote_argument(std::wstring_view argument, bool always = false);

// A command line: the program, quoted, then each argument quoted.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// The system's description of an error code, as the messages show it:
// "The system cannot find the file specified. (os error 2)".
std::string error_text(DWORD code);

// A handle closed when it goes out of scope (null and INVALID_HANDLE_VALUE
// are no handle).
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = other.m_handle;
      other.m_handle = nullptr;
    }
    return *this;
  }

  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  // Gives the handle up without closing it.
  HANDLE release() {
    HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
  }
  void reset() {
    if (valid()) CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// CreateProcessW that hands the new process exactly the handles listed (its
// standard handles, each inheritable) and no other handle of this process,
// whatever other thread made an inheritable one meanwhile; with none listed,
// nothing is handed down. Its result and last error are CreateProcessW's.
BOOL create_process(const wchar_t* program, wchar_t* line, DWORD flags, const STARTUPINFOW& startup,
                    const std::vector<HANDLE>& handed_down, PROCESS_INFORMATION& info);

// Whether `path` names, itself and not through a link, the very file or
// folder `opened` holds: the name is opened again for its attributes alone
// (which never follows a link there, also where opening it for writing
// would) and compared by volume and file index.
bool name_holds(const std::filesystem::path& path, HANDLE opened, bool folder);

// Unix milliseconds of a FILETIME (100 ns since 1601); 0 before 1970.
uint64_t unix_ms_of(const FILETIME& time);

// The file clock's time of a FILETIME, at its full 100 ns resolution.
std::filesystem::file_time_type file_time_of(const FILETIME& time);

}  // namespace qm::platform::win32

namespace qm::platform::win32 {

// Security attributes whose access list grants the current user alone full
// access (and, for a folder, to what is created in it). `get` is null when
// they cannot be built; the caller then falls back to the default access.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  ~OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* get() { return m_descriptor != nullptr ? &m_attributes : nullptr; }

 private:
  PSECURITY_DESCRIPTOR m_descriptor = nullptr;
  SECURITY_ATTRIBUTES m_attributes{};
};

}  // namespace qm::platform::win32
