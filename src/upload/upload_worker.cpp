#include "upload/upload_worker.h"

#include <chrono>
#include <thread>

#include "platform/known_folders.h"
#include "upload/upload_pass.h"

namespace qm::upload {

void upload_worker(AppHandle app) {
  UploadMemory memory;
  for (;;) {
    const auto root = app.state().sessions_root.get();
    upload_round(root, platform::data_folder(), memory);
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
}

}  // namespace qm::upload
