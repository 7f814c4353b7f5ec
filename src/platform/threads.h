#pragma once
// Threads with a chosen stack size and name (the configuration thread at
// start); everything else uses std::thread.

#include <cstddef>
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

}  // namespace qm::platform
