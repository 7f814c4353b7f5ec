#include "update/release_records.h"

#include <limits>

#include "common/text.h"
#include "update/record_reader.h"

namespace qm::update {
namespace {

constexpr const char* kPolicyNames[] = {"optional", "recommended", "required"};

Error unknown_variant(RecordReader& in, const std::string& name, size_t offset) {
  return in.fault("unknown variant `" + capped_text(name) +
                      "`, expected one of `optional`, `recommended`, `required`",
                  offset);
}

std::optional<Policy> policy_from_name(const std::string& name) {
  for (size_t i = 0; i < 3; ++i) {
    if (name == kPolicyNames[i]) return static_cast<Policy>(i);
  }
  return std::nullopt;
}

Result<std::optional<Policy>> read_optional_policy(RecordReader& in) {
  const char c = in.peek();
  if (c == 'n') {
    in.skip_value();
    return std::optional<Policy>();
  }
  if (c == '"') {
    const std::string name = in.read_string();
    const auto policy = policy_from_name(name);
    if (!policy) return unknown_variant(in, name, in.pos());
    return std::optional<Policy>(*policy);
  }
  if (c == '{') {
    const size_t end = in.value_end();
    in.take('{');
    if (in.peek() == '}') return in.fault("invalid type: map, expected map with a single key", end);
    const std::string name = in.read_string();
    const size_t name_end = in.pos();
    in.take(':');
    const auto policy = policy_from_name(name);
    if (!policy) return unknown_variant(in, name, name_end);
    if (in.peek() != 'n') return in.invalid_type("unit");
    in.skip_value();
    if (in.peek() != '}') return in.fault("invalid type: map, expected map with a single key", end);
    in.take('}');
    return std::optional<Policy>(*policy);
  }
  return in.fault("expected value", in.value_end());
}

Result<Asset> read_asset(RecordReader& in) {
  static const Shape shape{"Asset", {"name", "browser_download_url", "size"}, {true, true, false}};
  Asset asset;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        auto v = read_text(in);
        if (!v) return v.error();
        asset.name = std::move(*v);
        return ok();
      }
      case 1: {
        auto v = read_text(in);
        if (!v) return v.error();
        asset.browser_download_url = std::move(*v);
        return ok();
      }
      default: {
        auto v = read_unsigned(in, std::numeric_limits<uint64_t>::max(), "u64");
        if (!v) return v.error();
        asset.size = *v;
        return ok();
      }
    }
  });
  if (!s) return s.error();
  return asset;
}

Result<Release> read_release(RecordReader& in) {
  static const Shape shape{
      "Release", {"tag_name", "draft", "prerelease", "assets"}, {true, false, false, false}};
  Release release;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        auto v = read_text(in);
        if (!v) return v.error();
        release.tag_name = std::move(*v);
        return ok();
      }
      case 1:
      case 2: {
        auto v = read_bool(in);
        if (!v) return v.error();
        (field == 1 ? release.draft : release.prerelease) = *v;
        return ok();
      }
      default: {
        if (in.peek() != '[') return in.invalid_type("a sequence");
        in.take('[');
        while (in.peek() != ']') {
          auto asset = read_asset(in);
          if (!asset) return asset.error();
          release.assets.push_back(std::move(*asset));
          if (in.peek() == ',') in.take(',');
        }
        in.take(']');
        return ok();
      }
    }
  });
  if (!s) return s.error();
  return release;
}

Result<ManifestSignature> read_signature(RecordReader& in) {
  static const Shape shape{"ManifestSignature", {"alg", "key", "value"}, {true, true, true}};
  ManifestSignature sig;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    auto v = read_text(in);
    if (!v) return v.error();
    (field == 0 ? sig.alg : field == 1 ? sig.key : sig.value) = std::move(*v);
    return ok();
  });
  if (!s) return s.error();
  return sig;
}

Result<Manifest> read_manifest(RecordReader& in) {
  static const Shape shape{"Manifest",
                           {"schema", "version", "tag", "channel", "policy", "deadline",
                            "minSupportedVersion", "notesUrl", "url", "size", "sha256",
                            "signature"},
                           {true, true, true, false, false, false, false, false, true, true, true,
                            true}};
  Manifest m;
  Status s = read_record(in, shape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        auto v = read_unsigned(in, std::numeric_limits<uint32_t>::max(), "u32");
        if (!v) return v.error();
        m.schema = static_cast<uint32_t>(*v);
        return ok();
      }
      case 1:
      case 2:
      case 8:
      case 10: {
        auto v = read_text(in);
        if (!v) return v.error();
        std::string& slot = field == 1 ? m.version : field == 2 ? m.tag : field == 8 ? m.url : m.sha256;
        slot = std::move(*v);
        return ok();
      }
      case 3:
      case 5:
      case 6:
      case 7: {
        auto v = read_optional_text(in);
        if (!v) return v.error();
        std::optional<std::string>& slot = field == 3   ? m.channel
                                           : field == 5 ? m.deadline
                                           : field == 6 ? m.minSupportedVersion
                                                        : m.notesUrl;
        slot = std::move(*v);
        return ok();
      }
      case 4: {
        auto v = read_optional_policy(in);
        if (!v) return v.error();
        m.policy = *v;
        return ok();
      }
      case 9: {
        auto v = read_unsigned(in, std::numeric_limits<uint64_t>::max(), "u64");
        if (!v) return v.error();
        m.size = *v;
        return ok();
      }
      default: {
        auto v = read_signature(in);
        if (!v) return v.error();
        m.signature = std::move(*v);
        return ok();
      }
    }
  });
  if (!s) return s.error();
  return m;
}

}  // namespace

const char* policy_name(Policy policy) { return kPolicyNames[static_cast<size_t>(policy)]; }

std::string without_control_chars(std::string_view text) { return one_line_text(text); }

std::string capped_text(std::string_view text, size_t max_chars) {
  const std::string clean = without_control_chars(text);
  size_t chars = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return clean.substr(0, i) + "\u2026";
    ++chars;
  }
  return clean;
}

Result<std::vector<Release>> parse_release_list(std::string_view text) {
  if (Status s = check_syntax(text); !s) return s.error();
  RecordReader in(text);
  if (in.peek() != '[') return in.invalid_type("a sequence");
  in.take('[');
  std::vector<Release> releases;
  while (in.peek() != ']') {
    auto release = read_release(in);
    if (!release) return release.error();
    releases.push_back(std::move(*release));
    if (in.peek() == ',') in.take(',');
  }
  return releases;
}

Result<Manifest> parse_manifest(std::string_view text) {
  if (Status s = check_syntax(text); !s) return s.error();
  RecordReader in(text);
  return read_manifest(in);
}

}  // namespace qm::update
