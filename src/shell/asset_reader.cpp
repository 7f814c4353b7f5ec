#include "shell/asset_reader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace qm::shell {

namespace {

constexpr const char* kReadCommand = "read_asset";

struct Request {
  std::string url;
  std::optional<std::string> range;
  AssetReader::Done done;
};

}  // namespace

struct AssetReader::State {
  const AssetScope* scope = nullptr;
  std::mutex lock;
  std::condition_variable idle;
  std::deque<Request> waiting;
  bool answering = false;
  bool ended = false;

  // One call of the worker's command answers the oldest waiting request.
  void answer_next() {
    Request request;
    {
      const std::lock_guard<std::mutex> guard(lock);
      if (ended || waiting.empty()) return;
      request = std::move(waiting.front());
      waiting.pop_front();
      answering = true;
    }
    try {
      request.done(serve_asset_request(
          *scope, request.url,
          request.range ? std::optional<std::string_view>(*request.range) : std::nullopt));
    } catch (...) {
      // The answer could not be made or carried; the shell's request stays
      // open until its view goes.
    }
    {
      const std::lock_guard<std::mutex> guard(lock);
      answering = false;
    }
    idle.notify_all();
  }
};

AssetReader::AssetReader(const AssetScope& scope) : m_state(std::make_shared<State>()) {
  m_state->scope = &scope;
  m_worker.add_on_worker(kReadCommand, [state = m_state](const CommandArgs&,
                                                         const CommandContext&) -> Reply {
    state->answer_next();
    return OrderedJson(nullptr);
  });
}

AssetReader::~AssetReader() {
  std::deque<Request> dropped;
  {
    std::unique_lock<std::mutex> guard(m_state->lock);
    m_state->ended = true;
    dropped.swap(m_state->waiting);
    m_state->idle.wait(guard, [this] { return !m_state->answering; });
  }
}

bool AssetReader::read(std::string url, std::optional<std::string> range, Done done) {
  {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->ended) return false;
    m_state->waiting.push_back(Request{std::move(url), std::move(range), std::move(done)});
  }
  // The worker answers every call; only a call it could not start is refused,
  // and that at once, inside `dispatch`.
  auto refused = std::make_shared<std::atomic<bool>>(false);
  (void)m_worker.dispatch(kReadCommand, Json::object(), CommandContext{},
                          Responder([refused](Reply reply) {
                            if (!reply) *refused = true;
                          }));
  if (!*refused) return true;
  Request dropped;
  {
    const std::lock_guard<std::mutex> guard(m_state->lock);
    // No worker ran, and requests come from one thread: this one is still
    // the last one waiting.
    if (!m_state->waiting.empty()) {
      dropped = std::move(m_state->waiting.back());
      m_state->waiting.pop_back();
    }
  }
  return false;
}

}  // namespace qm::shell
