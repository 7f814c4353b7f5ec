#include "shell/asset_reader.h"

#include <utility>

namespace qm::shell {

bool AssetReader::read(std::string url, std::optional<std::string> range, Done done) {
  const Status queued = m_worker.post(
      [scope = &m_scope, url = std::move(url), range = std::move(range), done = std::move(done)] {
        try {
          done(serve_asset_request(
              *scope, url, range ? std::optional<std::string_view>(*range) : std::nullopt));
        } catch (...) {
          // The answer could not be made or carried; the shell's request
          // stays open until its view goes.
        }
      });
  return static_cast<bool>(queued);
}

}  // namespace qm::shell
