#pragma once
// Named, per-session mutexes whose existence is the signal: nobody waits on
// them. On Windows a "Local\..." mutex; on Linux an exclusive lock on a file
// in the user's runtime folder.

#include <cstdint>
#include <memory>
#include <string>

namespace qm::platform {

enum class MutexOutcome {
  created,         // this process now holds the name
  already_exists,  // another process holds it
  unavailable,     // the name could not be created at all
};

class NamedMutex {
 public:
  // `name` as the Windows object name, e.g. "Local\\CorvaneDeckTrackerCompanion".
  static NamedMutex create(const std::string& name);

  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;
  ~NamedMutex();  // releases the name when this process holds it

  MutexOutcome outcome() const { return m_outcome; }
  void close();

 private:
  NamedMutex(MutexOutcome outcome, std::intptr_t handle) : m_outcome(outcome), m_handle(handle) {}
  MutexOutcome m_outcome;
  std::intptr_t m_handle;  // platform handle (a descriptor or a Windows handle), -1 when none
};

}  // namespace qm::platform
