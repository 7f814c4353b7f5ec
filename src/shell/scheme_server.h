#pragma once
// The answers of the program's two schemes, whatever web view asks: the
// embedded pages under the program's own origin and the asset protocol's
// local files. Each shell turns a request into a call here and the answer
// into its web view's response.
//
// Threads: any thread (the page store and the asset scope are thread-safe).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::shell {

class AssetScope;
class PageStore;

// Served with every page: no page may hold a frame or an embedded document,
// so no document of another origin ever runs inside a window; and only the
// program's own script files run, so no script written into a page (inline,
// in an attribute or a javascript: address) runs in it or in a frame of its
// origin that takes its policy (srcdoc, about:blank).
inline constexpr const char* kPagePolicy =
    "frame-src 'none'; child-src 'none'; object-src 'none'; script-src 'self'";

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // Beyond the content type and length, in the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // "OK", "Not Found", ...
  const char* reason() const;
};

// A request of the page scheme: `url` is the whole URL as the web view gives it.
SchemeResponse serve_page_request(const PageStore& store, std::string_view url);

// A request of the asset scheme, with the request's Range header if it has one.
SchemeResponse serve_asset_request(const AssetScope& assets, std::string_view url,
                                   std::optional<std::string_view> range);

// The answer of an asset request that could not be taken in at all (no
// worker could read it): nothing was read.
SchemeResponse unavailable_response();

}  // namespace qm::shell
