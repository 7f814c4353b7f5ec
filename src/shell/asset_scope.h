#pragma once
// The asset protocol: local files served to the pages, only from inside its
// scope (the configured folders and those allowed at run time, each with
// everything below it).
//
// A request names the file by its absolute path, percent-encoded in the URL
// path (see `asset_url` in page_url.h). The path is refused when it climbs
// with "..", when it is not absolute, and when it lies outside the scope,
// before or after its links are resolved; a file reached through a link
// inside the scope that points outside is refused too. Only a regular file
// is served (a pipe or a device is never waited on or read without end), up
// to `kAssetMaxBytes`.
//
// Threads: `allow_dir` and `serve` may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm::shell {

// A larger file is answered as not found.
inline constexpr size_t kAssetMaxBytes = 64u * 1024 * 1024;

struct AssetResponse {
  int status = 200;          // 200, 206, 403, 404, 416
  std::string content_type;  // of the file; "text/plain" for the error answers
  std::string body;
  std::string content_range;  // "bytes a-b/size" for 206, "bytes */size" for 416
  uint64_t total_size = 0;
};

class AssetScope {
 public:
  // Adds a folder and everything below it. A relative path is refused (its
  // meaning would depend on the working folder). The folder need not exist
  // yet; it is compared by its absolute, normalised path and, when it exists,
  // also by the path its links lead to.
  Status allow_dir(const std::filesystem::path& folder);

  std::vector<std::filesystem::path> folders() const;

  // Whether an absolute, normalised path lies inside the scope.
  bool contains(const std::filesystem::path& path) const;

  // Answers one request. `url_path` is the URL's path ("/%2Fhome%2F..."),
  // `range` the value of a Range header when there is one.
  AssetResponse serve(std::string_view url_path, std::optional<std::string_view> range = {}) const;

 private:
  mutable std::mutex m_lock;
  std::vector<std::filesystem::path> m_folders;  // lexical and resolved forms
};

// The content type of a local file by its extension.
std::string asset_content_type(const std::filesystem::path& path);

}  // namespace qm::shell
