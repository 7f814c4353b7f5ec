// The recursive watcher over ReadDirectoryChangesW. Each watched folder holds
// one directory handle with a subtree read outstanding on an I/O completion
// port; the watcher's thread takes the completions, turns each record into a
// change and issues the next read. A folder that appears (made or moved in)
// is listed at once: whatever was put into it before the report arrived is
// reported as if it had just changed.

#include "platform/file_watcher.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/worker.h"
#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD kBufferBytes = 64 * 1024;
constexpr ULONG_PTR kStopKey = 0;

// The absolute, lexically normal form of a folder without a trailing
// separator, so that "C:\a\b\" and "C:/a/./b" name the same watched tree.
fs::path normal_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) p = folder;
  p = p.lexically_normal().make_preferred();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(status);
}

// Which folder a handle or a name stands for: the volume and the file index.
struct FolderId {
  DWORD volume = 0;
  uint64_t index = 0;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FolderId{info.dwVolumeSerialNumber,
                  (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FolderId> folder_id(const fs::path& path) {
  win32::Handle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::nullopt;
  return folder_id(handle.get());
}

struct Watch {
  fs::path root;
  win32::Handle dir;
  std::optional<FolderId> id;
  OVERLAPPED overlapped{};
  std::unique_ptr<DWORD[]> buffer{new DWORD[kBufferBytes / sizeof(DWORD)]};
  bool live = true;  // false once the folder went or the watch was dropped
};

class Win32Watcher final : public FileWatcher {
 public:
  Win32Watcher(HANDLE port, FileChangeHandler handler)
      : m_port(std::make_shared<win32::Handle>(port)), m_handler(std::move(handler)) {}

  ~Win32Watcher() override {
    PostQueuedCompletionStatus(m_port->get(), 0, kStopKey, nullptr);
    m_thread.stop();
    if (m_thread.on_worker_thread()) {
      m_thread.join();  // dropped from its own handler: it ends after this call
      return;           // without touching the watcher again
    }
    m_thread.join();
    // Every outstanding read is cancelled and its completion taken before the
    // buffers it writes to are freed.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& [key, watch] : m_watches) CancelIoEx(watch->dir.get(), nullptr);
    while (!m_watches.empty()) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      GetQueuedCompletionStatus(m_port->get(), &bytes, &key, &overlapped, 5000);
      if (overlapped == nullptr) {
        if (key == kStopKey && GetLastError() == WAIT_TIMEOUT) break;
        continue;
      }
      m_watches.erase(key);
    }
  }

  // The wake shares the port, so that a stop at the program's end never
  // posts to a handle reused since.
  Status start() {
    return m_thread.post_loop([this](const WorkerStop& stop) { run(stop); },
                              [port = m_port] {
                                PostQueuedCompletionStatus(port->get(), 0, kStopKey, nullptr);
                              });
  }

  Status watch(const fs::path& folder) override {
    const fs::path root = normal_folder(folder);
    std::unique_lock<std::mutex> guard(m_lock);
    if (Watch* existing = find_live(root)) {
      if (folder_id(root) == existing->id) return ok();
      drop(*existing);  // its folder went; watch the new one
    }
    auto watch = std::make_unique<Watch>();
    watch->root = root;
    watch->dir = win32::Handle(CreateFileW(
        root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!watch->dir.valid()) return make_error(win32::error_text(GetLastError()));
    watch->id = folder_id(watch->dir.get());
    const ULONG_PTR key = ++m_last_key;
    if (CreateIoCompletionPort(watch->dir.get(), m_port->get(), key, 0) == nullptr) {
      return make_error(win32::error_text(GetLastError()));
    }
    if (const DWORD error = issue_read(*watch); error != ERROR_SUCCESS) {
      return make_error(win32::error_text(error));
    }
    m_watches.emplace(key, std::move(watch));
    return ok();
  }

  bool watching(const fs::path& folder) const override {
    const fs::path root = normal_folder(folder);
    std::optional<FolderId> id;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const Watch* watch = find_live(root);
      if (watch == nullptr) return false;
      id = watch->id;
    }
    // Deleted, moved away or made again under the same name: not the folder
    // that is watched.
    return id && folder_id(root) == id;
  }

  Status unwatch(const fs::path& folder) override {
    const fs::path root = normal_folder(folder);
    std::lock_guard<std::mutex> guard(m_lock);
    Watch* watch = find_live(root);
    if (watch == nullptr) return make_error(win32::error_text(ERROR_FILE_NOT_FOUND));
    drop(*watch);
    return ok();
  }

 private:
  Watch* find_live(const fs::path& root) const {
    for (const auto& [key, watch] : m_watches) {
      if (watch->live && watch->root == root) return watch.get();
    }
    return nullptr;
  }

  // Stops a watch; its entry goes when the cancelled read comes back.
  void drop(Watch& watch) {
    watch.live = false;
    CancelIoEx(watch.dir.get(), nullptr);
  }

  static DWORD issue_read(Watch& watch) {
    watch.overlapped = OVERLAPPED{};
    if (!ReadDirectoryChangesW(watch.dir.get(), watch.buffer.get(), kBufferBytes, TRUE,
                               kNotifyFilter, nullptr, &watch.overlapped, nullptr)) {
      return GetLastError();
    }
    return ERROR_SUCCESS;
  }

  void run(const WorkerStop& stop) {
    while (!stop.requested()) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL done = GetQueuedCompletionStatus(m_port->get(), &bytes, &key, &overlapped, INFINITE);
      const DWORD error = done ? ERROR_SUCCESS : GetLastError();
      if (overlapped == nullptr) {
        if (key == kStopKey || !done) return;
        continue;
      }
      std::vector<FileChange> changes;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_watches.find(key);
        if (found == m_watches.end()) continue;
        Watch& watch = *found->second;
        if (!watch.live || error == ERROR_OPERATION_ABORTED) {
          m_watches.erase(found);
          continue;
        }
        if (error != ERROR_SUCCESS) {
          // The folder itself is gone (or can no longer be read).
          m_watches.erase(found);
          continue;
        }
        if (bytes == 0) {
          changes.emplace_back(make_error("The system's change queue overflowed and changes were lost."));
        } else {
          take_records(watch, changes);
        }
        if (const DWORD failed = issue_read(watch); failed != ERROR_SUCCESS) {
          m_watches.erase(found);
          if (failed != ERROR_ACCESS_DENIED) changes.emplace_back(make_error(win32::error_text(failed)));
        }
      }
      for (const FileChange& change : changes) {
        m_handler(change);
        if (stop.requested()) return;  // the watcher may be gone
      }
    }
  }

  static void take_records(const Watch& watch, std::vector<FileChange>& changes) {
    const auto* base = reinterpret_cast<const unsigned char*>(watch.buffer.get());
    for (DWORD offset = 0;;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      const fs::path path =
          watch.root / std::wstring(record->FileName, record->FileNameLength / sizeof(wchar_t));
      changes.emplace_back(std::vector<fs::path>{path});
      if ((record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_RENAMED_NEW_NAME) &&
          is_real_directory(path)) {
        list_below(path, changes);
      }
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }

  // Whatever a folder that just appeared already holds.
  static void list_below(const fs::path& dir, std::vector<FileChange>& changes) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      changes.emplace_back(std::vector<fs::path>{it->path()});
    }
  }

  const std::shared_ptr<win32::Handle> m_port;
  FileChangeHandler m_handler;
  Worker m_thread{"qm-watcher"};

  mutable std::mutex m_lock;  // guards the watches
  std::map<ULONG_PTR, std::unique_ptr<Watch>> m_watches;
  ULONG_PTR m_last_key = 0;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> create_file_watcher(FileChangeHandler handler) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) return make_error(win32::error_text(GetLastError()));
  auto watcher = std::make_unique<Win32Watcher>(port, std::move(handler));
  if (Status started = watcher->start(); !started) return started.error();
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace qm::platform
