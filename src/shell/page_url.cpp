/*
 * Builds and reads the URLs the shell uses: page_url and own_origin for the page scheme and host,
 * asset_url for the asset scheme, percent_decode for request paths, and parse_url, which splits a
 * URL into scheme, authority parts, path, query and fragment. is_own_origin uses parse_url and
 * decides whether a URL belongs to the program's own origin.
 */
#include "shell/page_url.h"

#include <cctype>

#include "common/text.h"

namespace qm::shell {
namespace {

bool is_unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

}  // namespace

std::string own_origin() { return std::string(kPageScheme) + "://" + std::string(kPageHost); }

std::string page_url(std::string_view path) {
  // One leading slash is dropped so the join makes exactly one: "/a" and "a" both give origin +
  // "/a", and "" gives origin + "/".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return own_origin() + "/" + std::string(path);
}

std::string asset_url(std::string_view file_path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = std::string(kAssetScheme) + "://localhost/";
  // Every byte but letters, digits and "-._~" is escaped as %XX in upper case, slashes included:
  // "/a b" gives "%2Fa%20b".
  for (unsigned char c : file_path) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A truncated or non-hex escape fails the whole decode: "a%4" and "%zz" give nothing, "a%20b"
    // gives "a b".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<UrlParts> parse_url(std::string_view url) {
  UrlParts parts;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  // The scheme must start with a letter; "1x:" and ":x" are rejected.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  parts.scheme = ascii_lower(scheme);
  std::string_view rest = url.substr(colon + 1);

  // The fragment is split off before the query, so a "?" after "#" stays in the fragment.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    parts.has_authority = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // Without a "/" after the authority, the path becomes "/".
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    // Any "@" in the authority rejects the URL, but "@" in a path without "//", as in
    // "mailto:a@b", is kept.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    if (const size_t pc = authority.rfind(':');
        pc != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      host = authority.substr(0, pc);
      const std::string_view port = authority.substr(pc + 1);
      // An empty port ("host:") gives no port while still cutting the colon from the host.
      if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        int value = 0;
        for (char c : port) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
          value = value * 10 + (c - '0');
        }
        if (value > 65535) return std::nullopt;
        parts.port = value;
      }
    }
    parts.host = ascii_lower(host);
    if (parts.port && parts.port == default_port(parts.scheme)) parts.port.reset();
  }
  parts.path = std::string(rest);
  return parts;
}

bool is_own_origin(std::string_view url) {
  const auto parts = parse_url(url);
  // The path, query and fragment are not checked; any explicit non-default port fails the match.
  return parts && parts->has_authority && parts->scheme == kPageScheme &&
         parts->host == kPageHost && !parts->port;
}

}  // namespace qm::shell
