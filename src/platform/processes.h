#pragma once
// The running processes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Whether a process is wanted, told from the file name of its executable
// image (`ProcessInfo::exe_name`).
using ProcessNameTest = std::function<bool(std::string_view exe_name)>;

// The processes of the snapshot whose executable name passes the test, in the
// snapshot's order and as it lists them. Only those are looked at further, so
// a search for one program costs about a name per running process.
std::vector<ProcessInfo> list_processes_named(const ProcessNameTest& wanted);

// One running process (not a zombie), as the snapshot would list it; nothing
// when it does not run.
std::optional<ProcessInfo> process_info(uint32_t pid);

// Creation time of one process in Unix milliseconds, or nothing.
std::optional<uint64_t> process_start_ms(uint32_t pid);

}  // namespace qm::platform
