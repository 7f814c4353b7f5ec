#pragma once
// The CPU time of one of this process's threads, found by its name, as the
// program's measurement counts a thread's share.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support/files.h"

namespace qm::bench {

// The time the thread of that name has spent on a CPU so far (nanoseconds),
// or none when no thread of this process has it.
inline std::optional<uint64_t> thread_cpu_ns(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = test::read_file(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    const std::string stat = test::read_file(task.path() / "schedstat");
    return std::strtoull(stat.c_str(), nullptr, 10);  // its first field
  }
  return std::nullopt;
}

}  // namespace qm::bench
