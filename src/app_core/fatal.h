#pragma once
// Fatal failures: one line on the standard error stream, then exit code 101.

#include <string_view>

namespace qm {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view line);

// Starts a detached thread running `work`; a thread that cannot be started is
// fatal.
template <class Fn>
void spawn_detached(Fn&& work);

}  // namespace qm

#include <system_error>
#include <thread>

namespace qm {

template <class Fn>
void spawn_detached(Fn&& work) {
  try {
    std::thread(std::forward<Fn>(work)).detach();
  } catch (const std::system_error&) {
    fatal("[companion] a thread could not be started");
  }
}

}  // namespace qm
