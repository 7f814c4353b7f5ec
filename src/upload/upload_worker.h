#pragma once
// The upload thread: one round at once, then one 5 seconds after each round
// ends, for the life of the process: it returns only when its worker is
// told to stop, at the program's end. Each round copies the sessions folder
// out of the application state and works out the data folder afresh.

#include "app_core/app_handle.h"

namespace qm::upload {

void upload_worker(AppHandle app);

}  // namespace qm::upload
