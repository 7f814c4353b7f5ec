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

// A value edited or pasted by hand may come wrapped: white space, a
// byte-order mark, a zero-width or invisible formatting character (a soft
// hyphen, a direction mark) in front or behind, quotes around it, or the
// "Bearer " of the header it was copied from. The value with every such
// wrapping taken off both ends.
std::string_view unwrapped(std::string_view text) {
  static constexpr std::string_view kWrapping[] = {
      "\xEF\xBB\xBF",                                  // U+FEFF byte-order mark
      "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D",  // zero-width space, non-joiner, joiner
      "\xE2\x81\xA0",                                  // U+2060 word joiner
      "\xC2\xAD",                                      // U+00AD soft hyphen
      "\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C",      // U+200E, U+200F, U+061C direction marks
      "\"", "'", "`",
      "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98", "\xE2\x80\x99",  // typographic quotes
  };
  static constexpr std::string_view kScheme = "bearer";
  for (bool again = true; again;) {
    again = false;
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.size() != text.size()) again = true;
    text = trimmed;
    for (std::string_view w : kWrapping) {
      if (text.size() >= w.size() && text.substr(0, w.size()) == w) {
        text.remove_prefix(w.size());
        again = true;
      }
      if (text.size() >= w.size() && text.substr(text.size() - w.size()) == w) {
        text.remove_suffix(w.size());
        again = true;
      }
    }
    // "Bearer" in any letter case, then white space.
    if (text.size() > kScheme.size() && iequals_ascii(text.substr(0, kScheme.size()), kScheme) &&
        (text[kScheme.size()] == ' ' || text[kScheme.size()] == '\t')) {
      text.remove_prefix(kScheme.size());
      again = true;
    }
  }
  return text;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '-' || c == '_';
}

// Whether a text is, or is what is left of, a sealed value. By its
// beginning: the characters that a sealed form's mark fixes in base64, in
// any letter case, or, cut shorter than those, their beginning (three
// characters at least). By what it is: base64 (either alphabet, padded or
// not) long enough for the smallest sealed value less one character, mixing
// capitals, small letters and digits as the base64 of random bytes does,
// whatever its first characters (a spoilt or lost character in the mark).
bool looks_sealed_text(std::string_view text) {
  if (text.size() < 3) return false;
  std::string standard = ascii_lower(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  for (const std::string& mark : platform::sealed_marks()) {
    // Every whole six bits of the mark fix one character.
    const std::string fixed = ascii_lower(encode_base64(mark).substr(0, mark.size() * 8 / 6));
    const size_t n = std::min(fixed.size(), standard.size());
    if (standard.compare(0, n, fixed, 0, n) == 0) return true;
  }

  std::string_view body = text;
  while (!body.empty() && body.back() == '=') body.remove_suffix(1);
  const size_t smallest = (platform::smallest_sealed_size() * 4 + 2) / 3;  // unpadded base64
  if (body.size() + 1 < smallest) return false;
  bool upper = false, lower = false, digit = false;
  for (char c : body) {
    if (!is_base64_char(c)) return false;
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return upper && lower && digit;
}

}  // namespace

std::optional<std::string> token_from_prefs(const ApiPrefs& prefs) {
  if (!prefs.token) return std::nullopt;
  const std::string_view stored = trim_unicode(*prefs.token);
  const std::string_view core = unwrapped(stored);
  std::string token(stored);
  if (auto sealed = decode_base64(core)) {
    platform::OpenedSecret opened = platform::open_for_user(*sealed);
    switch (opened.kind) {
      case platform::OpenedSecret::Kind::opened:
        token = to_utf8_lossy(opened.secret);
        sodium_memzero(opened.secret.data(), opened.secret.size());
        break;
      case platform::OpenedSecret::Kind::unopenable:
        return std::nullopt;
      case platform::OpenedSecret::Kind::not_sealed:
        // A damaged sealed value may still be base64 (cut at a group's end).
        if (looks_sealed_text(core)) return std::nullopt;
        break;
    }
  } else if (looks_sealed_text(core)) {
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
