#pragma once
// A value behind its own mutex. The lock is held only for the function given
// to `with`. A function that throws while holding the lock poisons the value:
// every later lock of it is a fatal failure, as an unrecoverable state would be.

#include <atomic>
#include <mutex>
#include <utility>

#include "app_core/fatal.h"

namespace qm {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}

  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_poisoned) fatal("a lock was poisoned by an earlier failure");
    try {
      return std::forward<Fn>(fn)(m_value);
    } catch (...) {
      m_poisoned = true;
      throw;
    }
  }

  T get() {
    return with([](T& v) { return v; });
  }

  void set(T value) {
    with([&](T& v) { v = std::move(value); });
  }

 private:
  std::mutex m_lock;
  T m_value{};
  bool m_poisoned = false;
};

}  // namespace qm
