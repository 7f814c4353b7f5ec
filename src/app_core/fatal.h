#pragma once
// Fatal failures: one line on the standard error stream, then exit code 101.

#include <functional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view line);

// Queues `work` on the process's worker of that name (platform/worker.h:
// which thread runs what); a thread that cannot be started is fatal, and work
// queued after the program's end has stopped the workers is dropped.
void run_on_worker(const std::string& name, std::function<void()> work);

}  // namespace qm
