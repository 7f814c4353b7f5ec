// The asset scope on any folder, path and byte range: the scope test never
// walks past a path's end, and a request is answered with a file only when
// that file lies inside the allowed folder.
//
// Input: the folder, a NUL, the request's URL path, a NUL, the Range header.
// The folder is fuzzed as text for the scope test and, for serving, placed
// under a scratch folder that holds two small pictures and a secret beside
// them, so no request can reach another file of the machine. A URL path that
// does not begin with "/" is taken relative to the scratch picture folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/path_text.h"
#include "shell/asset_scope.h"
#include "shell/page_url.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition) {
  if (!condition) std::abort();
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("qm-fuzz-assets-" + std::to_string(getpid()));
    fs::create_directories(d / "cardart" / "sub");
    std::ofstream(d / "cardart" / "Card_A.png", std::ios::binary) << "picture";
    std::ofstream(d / "cardart" / "sub" / "b.png", std::ios::binary) << "other";
    std::ofstream(d / "secret.txt", std::ios::binary) << "secret";
    return d;
  }();
  return dir;
}

std::string_view take(std::string_view& rest) {
  const size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string folder_text(take(rest));
  const std::string url_path(take(rest));
  const std::string range(rest);

  // The scope test alone, on the text as given.
  {
    qm::shell::AssetScope scope;
    const fs::path folder = qm::path_from_utf8(folder_text);
    if (scope.allow_dir(folder)) {
      (void)scope.contains(qm::path_from_utf8(url_path).lexically_normal());
      (void)scope.contains(folder.lexically_normal());
      (void)scope.contains(folder.parent_path());
    }
  }

  // Serving, with the folder under the scratch folder.
  const fs::path art = scratch() / "cardart";
  qm::shell::AssetScope scope;
  const fs::path below = qm::path_from_utf8(folder_text);
  bool climbs = below.has_root_path();
  for (const fs::path& part : below) climbs = climbs || part == "..";
  if (!climbs) require(scope.allow_dir(art / below).has_value());
  require(scope.allow_dir(art.string() + "/").has_value());
  std::string request = url_path;
  if (request.empty() || request.front() != '/') {
    const std::string base = qm::shell::asset_url(art.string());
    request = base.substr(base.find("localhost") + 9) + "%2F" + request;
  }
  const auto response = scope.serve(request, range.empty() ? std::nullopt
                                                            : std::optional<std::string_view>(range));
  if (response.status == 200 || response.status == 206) {
    require(response.total_size == 7 || response.total_size == 5);  // never the secret
    require(response.body.size() <= response.total_size);
  }
  return 0;
}
