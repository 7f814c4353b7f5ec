#pragma once
// Starting other programs by absolute path with an argument vector (no shell,
// no search of PATH), and holding a running process so that it can be ended
// later without ever hitting another process that got its id.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qm::platform {

struct ChildOutput {
  int exit_code = 0;  // 128 + signal when the child was killed by a signal
  std::string out;    // its standard output
  std::string err;    // its standard error
};

// Runs `program` with `args` (without the program name), its input closed
// and its standard output and error captured, and waits for it. Fails with
// the system's description when it cannot be started.
Result<ChildOutput> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args);

// A child started without waiting; its output goes where the parent's goes.
class RunningChild {
 public:
  virtual ~RunningChild() = default;
  // The exit code once the child has ended (128 + signal when killed);
  // nothing while it runs. Never blocks.
  virtual std::optional<int> try_wait() = 0;
};

// Starts `program` with `args`; fails with the system's description.
Result<std::unique_ptr<RunningChild>> start_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

// A process held by a handle of its own from the moment it was found.
class HeldProcess {
 public:
  virtual ~HeldProcess() = default;
  // Ends the process at once (no chance to clean up). False when the process
  // had already ended or could not be ended.
  virtual bool terminate() = 0;
};

// Holds the process `pid`, or nothing when it has already gone.
std::unique_ptr<HeldProcess> hold_process(uint32_t pid);

// Runs `opener` with the URL as its one argument and waits for it: its exit
// code, or the system's description when it cannot be started.
Result<int> open_url_with(const std::filesystem::path& opener, const std::string& url);

// Opens a URL with the desktop's handler: 0 when the desktop took it, else
// the handler's code (on Windows the shell's code, 1 to 32; on Linux the exit
// code of xdg-open), or the system's description when it could not be asked.
Result<int> open_url(const std::string& url);

// What an elevated child's `try_wait` gives when the permission prompt was
// dismissed or not allowed after the start.
inline constexpr int kElevationDeclined = -2;

// Starts `program` with `args` with the administrator's rights, after the
// system's permission prompt (Windows: the shell's "runas" start, hidden;
// Linux: pkexec). Fails with the system's description when it cannot be
// started, a prompt declined on Windows included; `try_wait` gives the
// program's exit code, or kElevationDeclined.
Result<std::unique_ptr<RunningChild>> start_elevated(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args);

}  // namespace qm::platform
