#pragma once
// Threads of the system's own: the configuration thread at start, with a
// stack size and a name of its own, and the thread under each worker
// (platform/worker.h), which is how everything else runs off the main thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"

namespace qm::platform {

// Runs `work` on a new named thread with `stack_bytes` of stack and waits for
// it. Fails only when the thread cannot be started.
Status run_on_thread_and_wait(const std::string& name, size_t stack_bytes,
                              const std::function<void()>& work);

// Names the calling thread, as the system's tools show it (Linux keeps 15
// bytes of a name).
void name_this_thread(const std::string& name);

// A joinable thread of the system's own (on Windows one made by the system
// itself, not by the C runtime's thread layer). Only the worker facility
// starts one.
class SystemThread {
 public:
  SystemThread() = default;
  SystemThread(SystemThread&& other) noexcept
      : m_handle(other.m_handle), m_id(other.m_id), m_joinable(other.m_joinable) {
    other.m_joinable = false;
  }
  SystemThread& operator=(SystemThread&& other) noexcept {
    if (this != &other) {
      let_go();
      m_handle = other.m_handle;
      m_id = other.m_id;
      m_joinable = other.m_joinable;
      other.m_joinable = false;
    }
    return *this;
  }
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;
  // A thread neither joined nor let go is let go.
  ~SystemThread() { let_go(); }

  static Result<SystemThread> start(std::function<void()> body);

  bool joinable() const { return m_joinable; }
  // Whether the calling thread is this one.
  bool is_current() const;
  void join();
  // Lets the thread end on its own; nobody waits for it.
  void let_go();

 private:
  uintptr_t m_handle = 0;
  uint64_t m_id = 0;
  bool m_joinable = false;
};

}  // namespace qm::platform
