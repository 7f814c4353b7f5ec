#include "upload/upload_worker.h"

#include <chrono>

#include "platform/known_folders.h"
#include "platform/worker.h"
#include "upload/upload_pass.h"

namespace qm::upload {

void upload_worker(AppHandle app) {
  UploadMemory memory;
  for (;;) {
    const auto root = app.state().sessions_root.get();
    upload_round(root, platform::data_folder(), memory);
    if (!platform::sleep_unless_stopped(std::chrono::seconds(5))) return;
  }
}

}  // namespace qm::upload
