#include "update/version.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace qm::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<uint64_t> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Digits compared by value (leading zeros ignored) without overflow.
int compare_digit_strings(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return sign(x.compare(y));
}

// Dot-separated identifiers in order: numeric ones by value and below
// alphanumeric ones, which compare as text; a shorter list that is a prefix
// of the other comes first. For build metadata, numbers equal in value but
// written with more leading zeros come after.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                        bool zeros_break_ties) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    int c = 0;
    if (an && bn) {
      c = compare_digit_strings(a[i], b[i]);
      if (zeros_break_ties && c == 0 && a[i].size() != b[i].size()) c = a[i].size() < b[i].size() ? -1 : 1;
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      c = sign(a[i].compare(b[i]));
    }
    if (c != 0) return c;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;  // a release is newer than its pre-releases
  }
  return compare_identifiers(a, b, false);
}

int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? -1 : 1;
  }
  return compare_identifiers(a, b, true);
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  const size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view id : split(core.substr(plus + 1), '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    core = core.substr(0, plus);
  }
  const size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(core.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = numeric_part(parts[0]);
  const auto minor = numeric_part(parts[1]);
  const auto patch = numeric_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (int c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

bool is_newer_version(std::string_view candidate, std::string_view reference) {
  const auto a = parse_semver(strip_leading_v(trim_unicode(candidate)));
  const auto b = parse_semver(strip_leading_v(trim_unicode(reference)));
  if (!a || !b) return false;
  return compare_versions(*a, *b) > 0;
}

}  // namespace qm::update
