#pragma once
// The running processes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct ProcessInfo {
  uint32_t pid = 0;
  std::string exe_name;                // file name of the executable image
  std::filesystem::path image_path;    // full image path, empty when unreadable
  std::optional<uint64_t> start_ms;    // creation time in Unix milliseconds
};

// A snapshot of the running processes (zombies left out); empty when no
// snapshot can be taken.
std::vector<ProcessInfo> list_processes();

// One running process (not a zombie), as the snapshot would list it; nothing
// when it does not run.
std::optional<ProcessInfo> process_info(uint32_t pid);

// Creation time of one process in Unix milliseconds, or nothing.
std::optional<uint64_t> process_start_ms(uint32_t pid);

}  // namespace qm::platform
