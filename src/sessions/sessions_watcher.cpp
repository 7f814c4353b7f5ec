#include "sessions/sessions_watcher.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "common/path_text.h"
#include "common/text.h"

namespace qm::sessions {
namespace fs = std::filesystem;

ChangeChannel::Sender::Sender(std::shared_ptr<ChangeChannel> channel)
    : m_channel(std::move(channel)) {
  std::lock_guard<std::mutex> guard(m_channel->m_lock);
  ++m_channel->m_senders;
}

ChangeChannel::Sender::~Sender() {
  {
    std::lock_guard<std::mutex> guard(m_channel->m_lock);
    --m_channel->m_senders;
  }
  m_channel->m_ready.notify_all();
}

void ChangeChannel::Sender::send() const {
  {
    std::lock_guard<std::mutex> guard(m_channel->m_lock);
    ++m_channel->m_queued;
  }
  m_channel->m_ready.notify_one();
}

ChangeChannel::Received ChangeChannel::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(m_lock);
  const auto settled = [this] { return m_queued > 0 || m_senders == 0; };
  if (deadline) {
    if (!m_ready.wait_until(lock, *deadline, settled)) return Received::timed_out;
  } else {
    m_ready.wait(lock, settled);
  }
  if (m_queued > 0) {
    --m_queued;
    return Received::message;
  }
  return Received::disconnected;
}

namespace {

// The last name of a path as the event test sees it: trailing separators and
// "." components do not count; ".." or a root leaves no name.
std::optional<std::string> final_name(const fs::path& path) {
  std::optional<std::string> last;
  for (const fs::path& part : path.relative_path()) {
    const std::string text = path_raw_text(part);
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

constexpr std::array<std::string_view, 4> kWatchedNames = {"current", "state.json",
                                                            "screen.json", "pending.json"};

}  // namespace

bool is_sessions_change(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    const auto name = final_name(path);
    if (!name || !is_valid_utf8(*name)) continue;
    for (std::string_view watched : kWatchedNames) {
      if (iequals_ascii(*name, watched)) return true;
    }
  }
  return false;
}

void on_sessions_fs_event(const ChangeChannel::Sender& sender, const platform::FileChange& change) {
  if (!change) return;  // the watcher's own faults are not the pages' business
  if (is_sessions_change(change.value())) sender.send();
}

void sessions_changed_emitter(std::shared_ptr<ChangeChannel> channel,
                              const EmitSessionsChanged& emit, std::chrono::milliseconds quiet) {
  using Received = ChangeChannel::Received;
  while (true) {
    if (channel->receive(std::nullopt) == Received::disconnected) return;
    // The burst lasts while messages keep coming within the quiet period.
    while (true) {
      const Received next = channel->receive(std::chrono::steady_clock::now() + quiet);
      if (next == Received::disconnected) return;
      if (next == Received::timed_out) break;
    }
    emit();
  }
}

Result<std::shared_ptr<SessionsWatcher>> start_sessions_watcher(
    EmitSessionsChanged emit, const std::optional<fs::path>& folder,
    const FileWatcherFactory& make_watcher) {
  auto channel = std::make_shared<ChangeChannel>();
  auto sender = std::make_shared<ChangeChannel::Sender>(channel);
  auto emitter = std::make_unique<platform::Worker>("qm-emitter");
  if (Status started = emitter->post(
          [channel, emit = std::move(emit)]() mutable { sessions_changed_emitter(channel, emit); });
      !started) {
    return make_error("The change emitter thread could not be started: " + started.message());
  }
  // From here the handler owns the only sending end: a watcher that fails
  // takes it along and the emitter thread ends.
  auto created = make_watcher(
      [sender = std::move(sender)](const platform::FileChange& change) {
        on_sessions_fs_event(*sender, change);
      });
  if (!created) return created.error();
  auto watcher = std::make_shared<SessionsWatcher>(std::move(created).value(), std::move(emitter));
  if (folder) {
    if (Status watching = watcher->platform_watcher().watch(*folder); !watching) {
      return watching.error();
    }
  }
  return watcher;
}

void rewatch_sessions_root(SessionsWatcher& watcher, const std::optional<fs::path>& previous,
                           const std::optional<fs::path>& next) {
  if (previous) (void)watcher.platform_watcher().unwatch(*previous);
  if (next) {
    if (Status watching = watcher.platform_watcher().watch(*next); !watching) {
      log_line("companion", "cannot watch " + path_display(*next) + ": " + watching.message());
    }
  }
}

}  // namespace qm::sessions
