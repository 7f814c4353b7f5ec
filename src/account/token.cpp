#include "account/token.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "common/env.h"
#include "common/text.h"
#include "platform/data_protection.h"

#ifndef QM_MATCH_SERVICE_HOST
#error "QM_MATCH_SERVICE_HOST must name the match service's host"
#endif

namespace qm::account {
namespace {

bool base64_ready() {
  static const int ready = sodium_init();
  return ready >= 0;
}

// Standard base64 (RFC 4648 section 4) with its padding; nothing for any
// other text, white space included.
std::optional<std::string> decode_base64(std::string_view text) {
  if (!base64_ready() || text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  (void)base64_ready();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool is_ipv4_loopback(std::string_view host) {
  int parts = 0;
  size_t pos = 0;
  int first = -1;
  while (pos <= host.size()) {
    size_t dot = host.find('.', pos);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view part = host.substr(pos, dot - pos);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    pos = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4 && first == 127;
}

// The host of an address "scheme://[user@]host[:port][/...]", lower-cased,
// without the brackets of an IPv6 literal.
std::string host_of(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return {};
    return ascii_lower(rest.substr(1, close - 1));
  }
  return ascii_lower(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "localhost." || host == "::1" ||
         host == "0:0:0:0:0:0:0:1" || is_ipv4_loopback(host);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string builtin_base_url() { return std::string("https://") + QM_MATCH_SERVICE_HOST; }

namespace {

// Whether a text begins like the base64 of a sealed secret: its first whole
// groups of four characters, decoded, begin with a sealed form's header. A
// sealed value cut short or spoilt further on still begins like one.
bool begins_like_sealed(std::string_view text) {
  const size_t groups = std::min<size_t>(text.size() / 4, 8);
  for (size_t n = groups; n > 0; --n) {
    if (auto head = decode_base64(text.substr(0, n * 4))) {
      return platform::looks_sealed(*head);
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> token_from_prefs(const ApiPrefs& prefs) {
  if (!prefs.token) return std::nullopt;
  const std::string_view stored = trim_unicode(*prefs.token);
  std::string token(stored);
  if (auto sealed = decode_base64(stored)) {
    platform::OpenedSecret opened = platform::open_for_user(*sealed);
    switch (opened.kind) {
      case platform::OpenedSecret::Kind::opened:
        token = to_utf8_lossy(opened.secret);
        sodium_memzero(opened.secret.data(), opened.secret.size());
        break;
      case platform::OpenedSecret::Kind::unopenable:
        return std::nullopt;
      case platform::OpenedSecret::Kind::not_sealed:
        break;
    }
  } else if (begins_like_sealed(stored)) {
    // A damaged sealed value is no token: it is never sent or shown as one.
    return std::nullopt;
  }
  const std::string_view trimmed = trim_unicode(token);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> saved_token() { return token_from_prefs(read_api_prefs()); }

std::string tail_of(std::string_view token) {
  // Walk back over four characters: each begins with a byte that is not a
  // continuation byte (10xxxxxx).
  size_t start = token.size();
  for (int chars = 0; chars < 4 && start > 0;) {
    --start;
    if ((static_cast<unsigned char>(token[start]) & 0xC0) != 0x80) ++chars;
  }
  return std::string(token.substr(start));
}

std::optional<std::string> token_tail() {
  const auto token = saved_token();
  if (!token) return std::nullopt;
  return tail_of(*token);
}

std::string base_url_from(const std::optional<std::string>& variable,
                          const std::optional<std::string>& saved, std::string_view builtin) {
  std::string_view chosen = builtin;
  if (variable && is_valid_utf8(*variable) && !trim_unicode(*variable).empty()) {
    chosen = *variable;
  } else if (saved && !trim_unicode(*saved).empty()) {
    chosen = *saved;
  }
  std::string_view text = trim_unicode(chosen);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string api_base_url() {
  return base_url_from(env_raw(kApiBaseVariable), read_api_prefs().base_url, builtin_base_url());
}

Status check_service_address(std::string_view base) {
  if (starts_with_ci(base, "https://")) return ok();
  if (starts_with_ci(base, "http://") && is_loopback_host(host_of(base))) return ok();
  return make_error("the service address " + std::string(base) + " does not use https");
}

Status save_token(std::string_view text) {
  const std::string_view token = trim_unicode(text);
  if (token.empty()) return make_error("a token is required");
  const ApiPrefs read = read_api_prefs();
  Result<std::string> sealed = platform::seal_for_user(token);
  if (!sealed) return make_error("could not write the token file: " + sealed.message());
  ApiPrefs prefs;
  prefs.v = 1;
  prefs.base_url = read.base_url;
  prefs.token = encode_base64(*sealed);
  return write_api_prefs(prefs);
}

Status clear_token() {
  ApiPrefs prefs;
  prefs.v = 1;
  prefs.base_url = read_api_prefs().base_url;
  return write_api_prefs(prefs);
}

}  // namespace qm::account
