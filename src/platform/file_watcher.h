#pragma once
// A recursive file-system change watcher: a folder and every folder below it,
// to any depth. Each change is handed to the change handler as the list of
// absolute paths it concerns (a rename may come as two changes, one for the
// old and one for the new name); the watcher's own faults arrive through the
// same handler as an error.
//
// Threads: the handler runs on the watcher's own thread, one call at a time.
// `watch` and `unwatch` may be called from any thread. Destroying the watcher
// stops that thread and waits for it; the handler is never called after the
// destructor has returned, and it is destroyed with the watcher.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"

namespace qm::platform {

// One result of the watcher: the paths of a change, or the watcher's fault
// (its message is the system's description of it).
using FileChange = Result<std::vector<std::filesystem::path>>;
using FileChangeHandler = std::function<void(const FileChange&)>;

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;

  // Starts watching `folder` and everything below it. Folders created below
  // it later are watched as they appear; files written into such a folder
  // before its watch was in place are reported too. The error text is the
  // system's ("No such file or directory (os error 2)").
  virtual Status watch(const std::filesystem::path& folder) = 0;

  // Stops watching a folder given to `watch`. A folder that is not watched,
  // or that has vanished, is an error the caller may drop.
  virtual Status unwatch(const std::filesystem::path& folder) = 0;

  // Whether `folder` was given to `watch` and is still watched: false once
  // the folder itself has been deleted or moved away (a folder made again
  // under the same name is a new folder and needs a new `watch`).
  virtual bool watching(const std::filesystem::path& folder) const = 0;
};

// A watcher that calls `handler` for every change. Fails when the system
// refuses to give one (the error text is the system's).
Result<std::unique_ptr<FileWatcher>> create_file_watcher(FileChangeHandler handler);

}  // namespace qm::platform
