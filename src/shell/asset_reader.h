#pragma once
// The asset protocol's answers, worked out off the main thread: every answer
// of the asset scheme may mean reading a local file, and a file may sit on a
// slow or stuck folder (a network share, a waking disk), so a shell hands
// each request here with where its answer goes and keeps the request open
// meanwhile.
//
// Threads: `read` is called on one thread (a shell's main thread). The
// requests are answered one after another, in the order
// given, on the reader's own worker thread; `done` runs there, once, and the
// shell carries the answer to its main thread. When the reader ends, the
// requests not yet begun are dropped (their `done` never runs) and the one
// being answered is waited for.

#include <functional>
#include <optional>
#include <string>

#include "platform/worker.h"
#include "shell/scheme_server.h"

namespace qm::shell {

class AssetScope;

class AssetReader {
 public:
  using Done = std::function<void(SchemeResponse)>;

  // `scope` outlives the reader.
  explicit AssetReader(const AssetScope& scope) : m_scope(scope) {}
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;

  // Queues one request of the asset scheme: its whole URL and its Range
  // header if it has one (as serve_asset_request takes them). False when no
  // worker can take it: `done` is then dropped, and the caller answers the
  // request itself (unavailable_response).
  bool read(std::string url, std::optional<std::string> range, Done done);

 private:
  const AssetScope& m_scope;
  // Last: stopped and joined before the rest goes.
  platform::Worker m_worker{"qm-asset-reader"};
};

}  // namespace qm::shell
