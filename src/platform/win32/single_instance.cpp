#include "platform/single_instance.h"

#include "platform/win32/wide.h"

namespace qm::platform {

NamedMutex NamedMutex::create(const std::string& name) {
  const std::wstring wide_name = win32::wide(name);
  SetLastError(ERROR_SUCCESS);
  HANDLE handle = CreateMutexW(nullptr, FALSE, wide_name.c_str());
  const DWORD error = GetLastError();
  if (handle == nullptr) {
    // A name held by an object of another kind, or refused outright.
    return NamedMutex(error == ERROR_ACCESS_DENIED ? MutexOutcome::already_exists
                                                   : MutexOutcome::unavailable,
                      -1);
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return NamedMutex(MutexOutcome::already_exists, -1);
  }
  return NamedMutex(MutexOutcome::created, reinterpret_cast<std::intptr_t>(handle));
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : m_outcome(other.m_outcome), m_handle(other.m_handle) {
  other.m_handle = -1;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    close();
    m_outcome = other.m_outcome;
    m_handle = other.m_handle;
    other.m_handle = -1;
  }
  return *this;
}

NamedMutex::~NamedMutex() { close(); }

void NamedMutex::close() {
  if (m_handle != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
  }
}

}  // namespace qm::platform
