#include "shell/scheme_server.h"

#include "shell/asset_scope.h"
#include "shell/page_store.h"
#include "shell/page_url.h"

namespace qm::shell {

namespace {

SchemeResponse plain(int status, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  return r;
}

}  // namespace

const char* SchemeResponse::reason() const {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

SchemeResponse serve_page_request(const PageStore& store, std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts || parts->scheme != kPageScheme || parts->host != kPageHost || parts->port) {
    return plain(404, "not found");
  }
  Result<ServedPage> page = store.serve(parts->path);
  if (!page) return plain(404, "not found");
  SchemeResponse r;
  r.content_type = std::move(page->content_type);
  r.body = std::move(page->bytes);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Security-Policy", kPagePolicy);
  return r;
}

SchemeResponse unavailable_response() { return plain(503, "not available now"); }

SchemeResponse serve_asset_request(const AssetScope& assets, std::string_view url,
                                   std::optional<std::string_view> range) {
  const auto parts = parse_url(url);
  if (!parts || parts->scheme != kAssetScheme || parts->host != "localhost" || parts->port) {
    return plain(403, "forbidden");
  }
  AssetResponse a = assets.serve(parts->path, range);
  SchemeResponse r;
  r.status = a.status;
  r.content_type = std::move(a.content_type);
  r.body = std::move(a.body);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (!a.content_range.empty()) r.headers.emplace_back("Content-Range", std::move(a.content_range));
  return r;
}

}  // namespace qm::shell
