#include "shell/asset_scope.h"

#include <algorithm>
#include <utility>

#include "common/path_text.h"
#include "common/text.h"
#include "platform/safe_files.h"
#include "shell/page_url.h"

namespace qm::shell {
namespace fs = std::filesystem;
namespace {

bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // a trailing separator names no component
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

AssetResponse plain(int status, std::string body) {
  AssetResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  return r;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" of a file of `size` bytes: the first
// and last byte, or nothing when the range cannot be satisfied or read.
std::optional<std::pair<uint64_t, uint64_t>> parse_range(std::string_view value, uint64_t size) {
  value = trim_ascii(value);
  if (value.substr(0, 6) != "bytes=") return std::nullopt;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return std::nullopt;  // one range only
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view text) -> std::optional<uint64_t> {
    text = trim_ascii(text);
    if (text.empty() || text.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  };
  const std::string_view first_text = value.substr(0, dash);
  const std::string_view last_text = value.substr(dash + 1);
  if (size == 0) return std::nullopt;
  if (trim_ascii(first_text).empty()) {
    auto suffix = number(last_text);
    if (!suffix || *suffix == 0) return std::nullopt;
    const uint64_t n = std::min(*suffix, size);
    return std::make_pair(size - n, size - 1);
  }
  auto first = number(first_text);
  if (!first || *first >= size) return std::nullopt;
  uint64_t last = size - 1;
  if (!trim_ascii(last_text).empty()) {
    auto l = number(last_text);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, size - 1);
  }
  return std::make_pair(*first, last);
}

}  // namespace

std::string asset_content_type(const fs::path& path) {
  const std::string ext = ascii_lower(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

Status AssetScope::allow_dir(const fs::path& folder) {
  if (!folder.is_absolute()) {
    return make_error("The folder " + path_display(folder) +
                      " cannot be allowed because it is not an absolute path.");
  }
  std::vector<fs::path> forms{folder.lexically_normal()};
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(folder, ec);
  if (!ec && resolved != forms.front()) forms.push_back(resolved);
  std::lock_guard<std::mutex> guard(m_lock);
  for (fs::path& form : forms) {
    if (std::find(m_folders.begin(), m_folders.end(), form) == m_folders.end()) {
      m_folders.push_back(std::move(form));
    }
  }
  return ok();
}

std::vector<fs::path> AssetScope::folders() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_folders;
}

bool AssetScope::contains(const fs::path& path) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::any_of(m_folders.begin(), m_folders.end(),
                     [&](const fs::path& folder) { return is_within(path, folder); });
}

AssetResponse AssetScope::serve(std::string_view url_path, std::optional<std::string_view> range) const {
  std::string_view raw = url_path;
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  const std::optional<std::string> decoded = percent_decode(raw);
  if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) {
    return plain(403, "forbidden");
  }
  const fs::path requested = path_from_utf8(*decoded);
  for (const fs::path& part : requested) {
    if (part == "..") return plain(403, "forbidden");
  }
  if (!requested.is_absolute()) return plain(403, "forbidden");
  const fs::path normal = requested.lexically_normal();
  if (!contains(normal)) return plain(403, "forbidden");

  std::error_code ec;
  const fs::path real = fs::canonical(normal, ec);
  if (ec) return plain(404, "not found");
  if (!contains(real)) return plain(403, "forbidden");
  if (!fs::is_regular_file(real, ec)) return plain(404, "not found");

  auto read = platform::read_regular_file(real, kAssetMaxBytes);
  if (!read) return plain(404, "not found");
  std::string bytes = std::move(*read);

  AssetResponse r;
  r.content_type = asset_content_type(real);
  r.total_size = bytes.size();
  if (range) {
    auto span = parse_range(*range, bytes.size());
    if (!span) {
      AssetResponse bad = plain(416, "range not satisfiable");
      bad.content_range = "bytes */" + std::to_string(bytes.size());
      bad.total_size = bytes.size();
      return bad;
    }
    r.status = 206;
    r.body = bytes.substr(span->first, span->second - span->first + 1);
    r.content_range = "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) +
                      "/" + std::to_string(bytes.size());
    return r;
  }
  r.body = std::move(bytes);
  return r;
}

}  // namespace qm::shell
