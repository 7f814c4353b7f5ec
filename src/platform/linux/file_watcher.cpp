// The recursive watcher over inotify. inotify watches one folder per watch
// descriptor, so the watcher keeps one watch for every folder of each watched
// tree and adds watches as folders appear. A folder that appears is also
// listed right after its watch is in place: whatever was written into it
// before that moment is reported as if it had just changed.

#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <memory>
#include <system_error>
#include <utility>

#include "common/os_error.h"
#include "platform/worker.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// The absolute, lexically normal form of a folder without a trailing
// separator, so that "/a/b/" and "/a/./b" name the same watched tree.
fs::path normal_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) p = folder;
  p = p.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(status);
}

// The event that ends the watcher's wait; shared with the worker's wake, so
// that a stop at the program's end never writes to a descriptor reused since.
struct StopEvent {
  explicit StopEvent(int event_fd) : fd(event_fd) {}
  ~StopEvent() { ::close(fd); }
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  void raise() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
  }
  const int fd;
};

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int inotify_fd, int stop_fd, FileChangeHandler handler)
      : m_fd(inotify_fd), m_stop(std::make_shared<StopEvent>(stop_fd)), m_handler(std::move(handler)) {}

  ~InotifyWatcher() override {
    m_stop->raise();
    // Dropped from its own handler, the worker does not wait for itself: its
    // loop ends after this call, without touching the watcher again.
    m_thread.stop();
    m_thread.join();
    ::close(m_fd);
  }

  Status start() {
    return m_thread.post_loop([this](const WorkerStop& stop) { run(stop); },
                              [event = m_stop] { event->raise(); });
  }

  Status watch(const fs::path& folder) override {
    const fs::path root = normal_folder(folder);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_root_watches.count(root) != 0) return ok();
    if (m_roots.count(root) != 0) drop_root(root);  // its folder went; watch the new one
    const int wd = ::inotify_add_watch(m_fd, root.c_str(), kEventMask);
    if (wd < 0) return make_error(os_error_text(errno));
    m_roots.insert(root);
    m_root_watches[root] = wd;
    note_watch(wd, root, root);
    if (const auto failure = watch_below(root, root, nullptr)) {
      drop_root(root);
      return make_error(os_error_text(*failure));
    }
    return ok();
  }

  bool watching(const fs::path& folder) const override {
    const fs::path root = normal_folder(folder);
    std::lock_guard<std::mutex> guard(m_lock);
    return m_root_watches.count(root) != 0;
  }

  Status unwatch(const fs::path& folder) override {
    const fs::path root = normal_folder(folder);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_roots.count(root) == 0) return make_error(os_error_text(ENOENT));
    drop_root(root);
    return ok();
  }

 private:
  struct Watch {
    fs::path dir;
    std::set<fs::path> roots;  // the watched trees this folder belongs to
  };

  // Records a watch descriptor for `dir` within the tree of `root`. inotify
  // gives the same descriptor for a folder watched twice, so this also
  // updates the path of a folder that has been moved within the tree.
  void note_watch(int wd, const fs::path& dir, const fs::path& root) {
    Watch& watch = m_watches[wd];
    watch.dir = dir;
    watch.roots.insert(root);
  }

  // Watches every folder below `dir` (not following links). When `found` is
  // given, every path met on the way is added to it. Returns the error of a
  // watch the system refused for lack of resources; folders that vanish or
  // cannot be read on the way are passed over.
  std::optional<int> watch_below(const fs::path& dir, const fs::path& root,
                                 std::vector<fs::path>* found) {
    std::vector<fs::path> pending{dir};
    while (!pending.empty()) {
      const fs::path current = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      fs::directory_iterator it(current, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        if (found != nullptr) found->push_back(path);
        if (!is_real_directory(path)) continue;
        const int wd = ::inotify_add_watch(m_fd, path.c_str(), kEventMask | IN_DONT_FOLLOW);
        if (wd < 0) {
          if (errno == ENOSPC || errno == ENOMEM) return errno;
          continue;
        }
        note_watch(wd, path, root);
        pending.push_back(path);
      }
    }
    return std::nullopt;
  }

  // Removes the tree of `root` from the watch; a folder shared with another
  // watched tree stays.
  void drop_root(const fs::path& root) {
    m_roots.erase(root);
    m_root_watches.erase(root);
    for (auto it = m_watches.begin(); it != m_watches.end();) {
      it->second.roots.erase(root);
      if (it->second.roots.empty()) {
        ::inotify_rm_watch(m_fd, it->first);
        it = m_watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Forgets the watches of `dir` and every folder below it (a folder moved
  // out of its place; if it landed inside a watched tree it is watched again
  // under its new name when that arrives).
  void drop_below(const fs::path& dir) {
    for (auto it = m_watches.begin(); it != m_watches.end();) {
      const fs::path& watched = it->second.dir;
      const auto mismatch =
          std::mismatch(dir.begin(), dir.end(), watched.begin(), watched.end());
      if (mismatch.first == dir.end()) {
        ::inotify_rm_watch(m_fd, it->first);
        it = m_watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run(const WorkerStop& stop) {
    alignas(struct inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop->fd, POLLIN, 0}};
    while (!stop.requested()) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        m_handler(make_error(os_error_text(errno)));
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        m_handler(make_error(os_error_text(errno)));
        return;
      }
      std::vector<FileChange> changes;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
          offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
          take_event(*event, changes);
        }
      }
      for (const FileChange& change : changes) {
        m_handler(change);
        if (stop.requested()) return;  // the watcher may be gone
      }
    }
  }

  void take_event(const struct inotify_event& event, std::vector<FileChange>& changes) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      changes.emplace_back(make_error("The system's change queue overflowed and changes were lost."));
      return;
    }
    const auto found = m_watches.find(event.wd);
    if (found == m_watches.end()) return;  // a watch removed a moment ago
    if ((event.mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) {
      // A watched tree whose top folder is gone or has moved away no longer
      // watches the folder of its name.
      for (auto it = m_root_watches.begin(); it != m_root_watches.end();) {
        it = it->second == event.wd ? m_root_watches.erase(it) : std::next(it);
      }
    }
    if ((event.mask & IN_IGNORED) != 0) {
      m_watches.erase(found);  // the folder is gone
      return;
    }
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) return;  // told by the parent
    const fs::path dir = found->second.dir;
    const std::set<fs::path> roots = found->second.roots;
    fs::path path = dir;
    if (event.len > 0) path /= std::string(event.name);  // NUL-padded name
    changes.emplace_back(std::vector<fs::path>{path});

    if ((event.mask & IN_ISDIR) == 0) return;
    if ((event.mask & IN_MOVED_FROM) != 0) {
      drop_below(path);
      return;
    }
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) == 0) return;
    const int wd = ::inotify_add_watch(m_fd, path.c_str(), kEventMask | IN_DONT_FOLLOW);
    if (wd < 0) {
      if (errno == ENOSPC || errno == ENOMEM) changes.emplace_back(make_error(os_error_text(errno)));
      return;
    }
    for (const fs::path& root : roots) note_watch(wd, path, root);
    // Whatever was put into the new folder before its watch existed.
    std::vector<fs::path> found_paths;
    std::optional<int> failure;
    for (const fs::path& root : roots) {
      const auto refused = watch_below(path, root, found_paths.empty() ? &found_paths : nullptr);
      if (refused) failure = refused;
    }
    for (fs::path& p : found_paths) changes.emplace_back(std::vector<fs::path>{std::move(p)});
    if (failure) changes.emplace_back(make_error(os_error_text(*failure)));
  }

  const int m_fd;
  const std::shared_ptr<const StopEvent> m_stop;
  FileChangeHandler m_handler;
  Worker m_thread{"qm-watcher"};

  mutable std::mutex m_lock;  // guards the three maps below
  std::set<fs::path> m_roots;
  std::map<fs::path, int> m_root_watches;  // the top folder's watch of each live tree
  std::map<int, Watch> m_watches;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> create_file_watcher(FileChangeHandler handler) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return make_error(os_error_text(errno));
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    const int error = errno;
    ::close(fd);
    return make_error(os_error_text(error));
  }
  auto watcher = std::make_unique<InotifyWatcher>(fd, stop_fd, std::move(handler));
  if (Status started = watcher->start(); !started) return started.error();
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace qm::platform
