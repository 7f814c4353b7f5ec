#pragma once
// The program's own origin, where the embedded pages are served, the asset
// protocol's URLs, and a small URL parser for the navigation rules.

#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

inline constexpr std::string_view kPageScheme = "quillmark";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kAssetScheme = "qm-asset";

// "quillmark://localhost" (no trailing slash).
std::string own_origin();

// The URL of an embedded page: "index.html" or "/index.html" gives
// "quillmark://localhost/index.html".
std::string page_url(std::string_view path);

// The asset-protocol URL of a local file: every byte of the path outside the
// unreserved URI characters is percent-encoded ("/" included).
std::string asset_url(std::string_view file_path);

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; empty when the URL has no authority
  std::optional<int> port;  // explicit port; a scheme's default port is dropped
  std::string path;    // as written (not decoded); "/" when an authority has none
  std::string query;   // without "?"
  std::string fragment;  // without "#"
  bool has_authority = false;
};

// Parses scheme:[//host[:port]]path[?query][#fragment]; nothing for text that
// has no valid scheme, a bad port or user information.
std::optional<UrlParts> parse_url(std::string_view url);

// Whether the URL's origin (scheme, host, port) is the program's own.
bool is_own_origin(std::string_view url);

// Percent-decoding; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace qm::shell
