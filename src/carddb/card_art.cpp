#include "carddb/card_art.h"

#include <algorithm>
#include <cstdio>

#include "common/file_time.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/file_times.h"
#include "platform/folder_files.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

// Length of the UTF-8 sequence starting at `i`, or 0 when it is not a valid
// one.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t len = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4;
  else return 0;
  if (i + len > s.size()) return 0;
  if (!is_valid_utf8(s.substr(i, len))) return 0;
  return len;
}

bool is_png_extension(const fs::path& path) {
  const std::string name = path_raw_text(path.filename());
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return iequals_ascii(std::string_view(name).substr(dot + 1), "png");
}

// The file name without its extension, as above.
std::string stem_text(const fs::path& path) {
  const std::string name = path_raw_text(path.filename());
  const size_t dot = name.rfind('.');
  const size_t len = (dot == std::string::npos || dot == 0) ? name.size() : dot;
  return to_utf8_lossy(std::string_view(name).substr(0, len));
}

}  // namespace

fs::path card_art_folder(const fs::path& sessions_root) {
  const fs::path art_name = "cardart";
  // The components that name something: empty ones (a trailing separator) and
  // "." after the first component say nothing about the parent.
  std::vector<fs::path> parts;
  for (const fs::path& part : sessions_root) {
    if (part.empty()) continue;
    if (part == "." && !parts.empty()) continue;
    parts.push_back(part);
  }
  size_t root_parts = 0;
  if (sessions_root.has_root_name()) ++root_parts;
  if (sessions_root.has_root_directory()) ++root_parts;
  if (parts.size() <= root_parts) return art_name;  // a root, or nothing at all
  fs::path parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  if (parent.empty()) return art_name;
  return parent / art_name;
}

std::string sanitize_art_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  size_t i = 0;
  while (i < key.size()) {
    const char c = key[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back('_');
    const size_t len = utf8_sequence_length(key, i);
    i += len == 0 ? 1 : len;
  }
  return out;
}

CardArtPaths lookup_card_art(const fs::path& folder, const std::vector<std::string>& keys) {
  CardArtPaths out;
  for (const std::string& key : keys) {
    if (out.count(key) != 0) continue;
    const std::string stem = sanitize_art_key(key);
    if (stem.empty()) continue;
    const fs::path picture = folder / path_from_utf8(stem + ".png");
    std::error_code ec;
    if (fs::is_regular_file(fs::status(picture, ec))) out.emplace(key, path_display(picture));
  }
  return out;
}

OrderedJson card_art_paths_json(const CardArtPaths& paths) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, path] : paths) out[key] = path;
  return out;
}

std::string art_records_version(const std::vector<ArtRecord>& records) {
  if (records.empty()) return "empty";
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const ArtRecord& record : records) {
    for (const char c : record.name) h = (h ^ static_cast<unsigned char>(c)) * kPrime;
    h = (h ^ record.size) * kPrime;
    h = (h ^ record.modified_ms) * kPrime;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::optional<ArtInfo> card_art_signature(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec))) return std::nullopt;
  // One listing and one status call per picture.
  auto files = platform::list_regular_files(folder, &is_png_extension);
  if (!files) return std::nullopt;

  std::vector<ArtRecord> records;
  records.reserve(files->size());
  for (const platform::FolderFile& file : *files) {
    records.push_back(ArtRecord{stem_text(file.name), file.size, file.modified_ms});
  }
  std::stable_sort(records.begin(), records.end(), [](const ArtRecord& a, const ArtRecord& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.size != b.size) return a.size < b.size;
    return a.modified_ms < b.modified_ms;
  });
  return ArtInfo{path_display(folder), art_records_version(records)};
}

OrderedJson art_info_json(const ArtInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["dir"] = info.dir;
  out["version"] = info.version;
  return out;
}

}  // namespace qm
