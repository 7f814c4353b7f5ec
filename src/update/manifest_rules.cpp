#include "update/manifest_rules.h"

#include <sodium.h>

#include <array>

#include "update/version.h"

#ifndef QM_MANIFEST_KEY_ID
#error "QM_MANIFEST_KEY_ID must be defined by the build"
#endif
#ifndef QM_MANIFEST_PUBLIC_KEY
#error "QM_MANIFEST_PUBLIC_KEY must be defined by the build"
#endif

namespace qm::update {
namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string deadline_error(std::string_view deadline) {
  return "The update manifest's deadline is not RFC 3339: " + capped_text(deadline);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

struct Digits {
  std::string_view text;
  size_t pos = 0;
  std::optional<int> take(size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos += count;
    return v;
  }
  bool expect(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
};

}  // namespace

ManifestKey built_in_manifest_key() { return ManifestKey{QM_MANIFEST_KEY_ID, QM_MANIFEST_PUBLIC_KEY}; }

std::string manifest_signing_text(const Manifest& m) {
  std::string text = "quillmark-manifest-v1";
  text += "\nkey=" + m.signature.key;
  text += "\nversion=" + m.version;
  text += "\ntag=" + m.tag;
  text += "\nchannel=" + m.channel.value_or("stable");
  text += std::string("\npolicy=") + policy_name(m.policy.value_or(Policy::recommended));
  text += "\ndeadline=" + m.deadline.value_or("");
  text += "\nminSupportedVersion=" + m.minSupportedVersion.value_or("");
  text += "\nurl=" + m.url;
  text += "\nsize=" + std::to_string(m.size);
  text += "\nsha256=" + m.sha256;
  return text;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  if (!sodium_ready()) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

Status verify_manifest_signature(const Manifest& manifest) {
  return verify_manifest_signature(manifest, built_in_manifest_key());
}

Status verify_manifest_signature(const Manifest& m, const ManifestKey& key) {
  if (m.signature.alg != "ed25519") {
    return make_error("The update manifest uses an unknown signature algorithm.");
  }
  if (m.signature.key != key.id) {
    return make_error("The update manifest is signed by an unknown key: " +
                      capped_text(m.signature.key));
  }
  const auto public_key = decode_base64_strict(key.public_b64);
  if (!public_key) return make_error("The embedded manifest key is not base64.");
  if (public_key->size() != crypto_sign_PUBLICKEYBYTES) {
    return make_error("The embedded manifest key is not 32 bytes.");
  }
  const auto signature = decode_base64_strict(m.signature.value);
  if (!signature) return make_error("The update manifest signature is not base64.");
  const std::string text = manifest_signing_text(m);
  // libsodium also refuses small-order and non-canonical keys and signatures.
  if (signature->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  reinterpret_cast<const unsigned char*>(public_key->data())) != 0) {
    return make_error("The update manifest signature does not match.");
  }
  return ok();
}

Instant instant_of(std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  return Instant{secs.count(), static_cast<uint32_t>((ns - secs).count())};
}

Result<Instant> parse_deadline(std::string_view deadline) {
  Digits d{deadline};
  const auto year = d.take(4);
  if (!year || !d.expect('-')) return make_error(deadline_error(deadline));
  const auto month = d.take(2);
  if (!month || !d.expect('-')) return make_error(deadline_error(deadline));
  const auto day = d.take(2);
  if (!day || !(d.expect('T') || d.expect('t') || d.expect(' '))) {
    return make_error(deadline_error(deadline));
  }
  const auto hour = d.take(2);
  if (!hour || !d.expect(':')) return make_error(deadline_error(deadline));
  const auto minute = d.take(2);
  if (!minute || !d.expect(':')) return make_error(deadline_error(deadline));
  const auto second = d.take(2);
  if (!second) return make_error(deadline_error(deadline));
  uint32_t nanos = 0;
  if (d.expect('.')) {
    size_t count = 0;
    while (d.pos < deadline.size() && deadline[d.pos] >= '0' && deadline[d.pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(deadline[d.pos] - '0');
      ++count;
      ++d.pos;
    }
    if (count == 0) return make_error(deadline_error(deadline));
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int offset_minutes = 0;
  if (d.expect('Z') || d.expect('z')) {
  } else {
    int sign_value = 0;
    if (d.expect('+')) {
      sign_value = 1;
    } else if (d.expect('-')) {
      sign_value = -1;
    } else if (deadline.substr(d.pos, 3) == "\u2212") {
      d.pos += 3;
      sign_value = -1;
    } else {
      return make_error(deadline_error(deadline));
    }
    const auto oh = d.take(2);
    if (!oh || !d.expect(':')) return make_error(deadline_error(deadline));
    const auto om = d.take(2);
    if (!om || *oh > 23 || *om > 59) return make_error(deadline_error(deadline));
    offset_minutes = sign_value * (*oh * 60 + *om);
  }
  if (d.pos != deadline.size()) return make_error(deadline_error(deadline));
  if (*month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month)) ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return make_error(deadline_error(deadline));
  }
  const int64_t days =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second -
                          static_cast<int64_t>(offset_minutes) * 60;
  return Instant{seconds, nanos};
}

Result<Policy> effective_policy(const Manifest& m, std::string_view running, Instant now) {
  if (m.minSupportedVersion && is_newer_version(*m.minSupportedVersion, running)) {
    return Policy::required;
  }
  if (m.deadline) {
    Result<Instant> deadline = parse_deadline(*m.deadline);
    if (!deadline) return deadline.error();
    if (*deadline <= now) return Policy::required;
  }
  return m.policy.value_or(Policy::recommended);
}

Result<Policy> effective_policy(const Manifest& m, std::string_view running) {
  return effective_policy(m, running, instant_of(std::chrono::system_clock::now()));
}

bool has_non_hex_char(std::string_view text) {
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return true;
  }
  return false;
}

}  // namespace qm::update
