#include "platform/console.h"

namespace qm::platform {

// A Linux program inherits its terminal.
void attach_parent_console() {}

}  // namespace qm::platform
