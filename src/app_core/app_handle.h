#pragma once
// The application handle: what command bodies, the tray and background threads
// keep a copy of to reach the shell, the registered AppState and the
// neighbouring subsystems. Copies are cheap and may cross threads.

#include <memory>
#include <string>

#include "app_core/app_state.h"
#include "shell/shell.h"

namespace qm {

struct StartupServices;

inline constexpr const char* kVersion = "0.2.78";

struct AppRuntime {
  shell::Shell* shell = nullptr;
  StartupServices* services = nullptr;
  std::shared_ptr<AppState> state;  // registered once by the set-up hook
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppRuntime> runtime) : m_runtime(std::move(runtime)) {}

  shell::Shell& shell() const { return *m_runtime->shell; }
  StartupServices& services() const { return *m_runtime->services; }

  // The registered state; looking it up before registration is fatal.
  AppState& state() const;
  bool has_state() const { return m_runtime && m_runtime->state != nullptr; }
  void register_state(std::shared_ptr<AppState> state) const;

  std::string version() const { return kVersion; }

  // Hands a job to the main thread (at once when already on it).
  Status post(shell::Job job) const { return m_runtime->shell->post(std::move(job)); }
  void exit(int code) const { m_runtime->shell->exit(code); }
  void emit(const std::string& event, const std::string& payload_json = "null") const {
    m_runtime->shell->emit(event, payload_json);
  }

 private:
  std::shared_ptr<AppRuntime> m_runtime;
};

}  // namespace qm
