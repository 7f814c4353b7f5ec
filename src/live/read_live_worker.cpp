#include "live/read_live_worker.h"

#include <algorithm>
#include <exception>

#include "app_core/fatal.h"

namespace qm {

ReadLiveWorker::ReadLiveWorker(Read read, std::function<void()> release_memory)
    : m_read(std::move(read)), m_release_memory(std::move(release_memory)) {}

void ReadLiveWorker::ask(shell::Responder responder, std::optional<std::string> held_state) {
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waiting.push_back(Waiting{std::move(responder), std::move(held_state)});
    start = !m_started;
    m_started = true;
  }
  if (start) {
    const auto wake = [this] {
      const std::lock_guard<std::mutex> guard(m_lock);
      m_wake.notify_one();
    };
    const Status started =
        m_thread.post_loop([this](const platform::WorkerStop& stop) { run(stop); }, wake);
    if (!started) fatal("[companion] a thread could not be started");
  } else {
    m_wake.notify_one();
  }
}

void ReadLiveWorker::run(const platform::WorkerStop& stop) {
  for (;;) {
    std::vector<Waiting> batch;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_wake.wait(guard, [&] { return stop.requested() || !m_waiting.empty(); });
      if (stop.requested()) return;
      batch.swap(m_waiting);
    }
    try {
      const std::shared_ptr<const LiveReply> reply = m_read();
      for (const Waiting& waiting : batch) {
        LiveReplyForm form = live_reply_form(reply, waiting.held_state);
        waiting.responder.answer_signed(std::move(form.text), std::move(form.signature));
      }
      const size_t bytes = reply->text_size();
      if (m_largest_bytes >= kLargeReplyBytes && bytes < m_largest_bytes / 2) {
        if (m_release_memory) m_release_memory();
        m_largest_bytes = bytes;
      } else {
        m_largest_bytes = std::max(m_largest_bytes, bytes);
      }
    } catch (const std::exception& e) {
      for (const Waiting& waiting : batch) waiting.responder.reject(e.what());
    }
  }
}

}  // namespace qm
