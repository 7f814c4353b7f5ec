#pragma once
// Jobs carried to the main thread: a message-only window of the web views'
// own, made on the main thread, whose messages the shell's loop dispatches.
// Work done elsewhere (a local file read for the asset protocol) comes back
// through it, since WebView2 objects are used on their own thread only.

#include <functional>
#include <memory>

namespace qm::shell::win32 {

class MainThreadPoster {
 public:
  // Made on the main thread.
  MainThreadPoster();
  ~MainThreadPoster();
  MainThreadPoster(const MainThreadPoster&) = delete;
  MainThreadPoster& operator=(const MainThreadPoster&) = delete;

  // From any thread: runs `job` on the main thread at its loop's next turn.
  // False when it cannot be carried (the window is gone); the job is then
  // dropped.
  bool post(std::function<void()> job) const;

 private:
  struct Window;
  std::unique_ptr<Window> m_window;
};

}  // namespace qm::shell::win32
