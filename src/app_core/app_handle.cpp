#include "app_core/app_handle.h"

#include "app_core/fatal.h"

namespace qm {

AppState& AppHandle::state() const {
  if (!has_state()) fatal("[companion] the application state was used before it was registered");
  return *m_runtime->state;
}

void AppHandle::register_state(std::shared_ptr<AppState> state) const {
  if (m_runtime->state) fatal("[companion] the application state was registered twice");
  m_runtime->state = std::move(state);
}

}  // namespace qm
