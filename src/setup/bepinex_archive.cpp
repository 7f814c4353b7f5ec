#include "setup/bepinex_archive.h"

#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "http/http_client.h"
#include "common/os_error.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/contained_files.h"
#include "platform/known_folders.h"
#include "platform/safe_files.h"
#include "setup/probes.h"

#ifndef QM_PINNED_BEPINEX_SHA256
#error "QM_PINNED_BEPINEX_SHA256 must be set by the build"
#endif
#ifndef QM_BEPINEX_BUILD_HOST
#error "QM_BEPINEX_BUILD_HOST must be set by the build"
#endif

namespace qm {

const char* const PINNED_BEPINEX_URL =
    "https://" QM_BEPINEX_BUILD_HOST
    "/projects/bepinex_be/791/BepInEx-Unity.IL2CPP-win-x64-6.0.0-be.791%2Bb782da4.zip";
const char* const PINNED_BEPINEX_SHA256 = QM_PINNED_BEPINEX_SHA256;

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

uint64_t le(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

constexpr uint64_t kEndSignature = 0x06054b50;
constexpr uint64_t kZip64LocatorSignature = 0x07064b50;
constexpr uint64_t kZip64EndSignature = 0x06064b50;
constexpr uint64_t kCentralSignature = 0x02014b50;
constexpr size_t kEndLength = 22;
constexpr size_t kZip64LocatorLength = 20;
constexpr size_t kZip64EndLength = 56;
constexpr size_t kCentralLength = 46;
// A reader looks for the end record in the last bytes that can hold it with
// the longest comment and a zip64 locator before it.
constexpr size_t kEndSearchWindow = 65535 + kEndLength + kZip64LocatorLength;

// Every place in the archive's tail where a reader may take the end record:
// its signature, disk numbers of 0 (or the zip64 marker), and either matching
// entry counts or a zip64 locator in front. This is looser than any reader's
// own test, so a reader never takes an end record that is not listed here.
std::vector<size_t> end_record_candidates(std::string_view zip) {
  std::vector<size_t> found;
  if (zip.size() < kEndLength) return found;
  const size_t lowest = zip.size() > kEndSearchWindow ? zip.size() - kEndSearchWindow : 0;
  for (size_t at = lowest; at + kEndLength <= zip.size(); ++at) {
    if (le(zip, at, 4) != kEndSignature) continue;
    const uint64_t disk = le(zip, at + 4, 2);
    const uint64_t directory_disk = le(zip, at + 6, 2);
    if ((disk != 0 && disk != 0xFFFF) || (directory_disk != 0 && directory_disk != 0xFFFF)) {
      continue;
    }
    const bool zip64 = at >= kZip64LocatorLength &&
                       le(zip, at - kZip64LocatorLength, 4) == kZip64LocatorSignature;
    if (zip64 || le(zip, at + 8, 2) == le(zip, at + 10, 2)) found.push_back(at);
  }
  return found;
}

// The raw entry names of the central directory that the end record at `end`
// describes, in order (NUL bytes and all). As the reader does, a zip64
// locator in front of the end record makes the zip64 record decide.
std::optional<std::vector<std::string>> central_names(std::string_view zip, size_t end) {
  uint64_t entries = le(zip, end + 10, 2);
  uint64_t offset = le(zip, end + 16, 4);
  if (end >= kZip64LocatorLength &&
      le(zip, end - kZip64LocatorLength, 4) == kZip64LocatorSignature) {
    const uint64_t record = le(zip, end - kZip64LocatorLength + 8, 8);
    if (record > zip.size() || zip.size() - record < kZip64EndLength ||
        le(zip, record, 4) != kZip64EndSignature) {
      return std::nullopt;
    }
    entries = le(zip, record + 32, 8);
    offset = le(zip, record + 48, 8);
  }
  if (entries > zip.size() / kCentralLength) return std::nullopt;
  std::vector<std::string> names;
  uint64_t at = offset;
  for (uint64_t i = 0; i < entries; ++i) {
    if (at > zip.size() || zip.size() - at < kCentralLength ||
        le(zip, at, 4) != kCentralSignature) {
      return std::nullopt;
    }
    const size_t name_length = le(zip, at + 28, 2);
    const size_t extra_length = le(zip, at + 30, 2);
    const size_t comment_length = le(zip, at + 32, 2);
    if (zip.size() - at - kCentralLength < name_length + extra_length + comment_length) {
      return std::nullopt;
    }
    names.emplace_back(zip.substr(at + kCentralLength, name_length));
    at += kCentralLength + name_length + extra_length + comment_length;
  }
  return names;
}

// "{text}." without doubling a period the text already ends with.
std::string sentence(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) {
    text.pop_back();
  }
  return text + ".";
}

Error archive_error(const std::string& detail) {
  return Error{sentence("The BepInEx archive could not be read: " + detail)};
}

Error entry_error(const std::string& name, const std::string& what, const std::string& detail) {
  return Error{sentence("The BepInEx archive entry " + name + " " + what + ": " + detail)};
}

// One entry as the reader will hand it out, checked before anything is
// written.
struct PlannedEntry {
  zip_uint64_t index = 0;
  std::string name;                // as the reader decodes it
  std::vector<std::string> parts;  // the checked relative path
  bool folder = false;
  std::optional<uint64_t> size;    // the size the directory states
};

}  // namespace

std::string bepinex_sha256_hex(std::string_view bytes) {
  static const int ready = sodium_init();
  (void)ready;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string bepinex_cache_file_name(std::string_view url) {
  const size_t slash = url.rfind('/');
  std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
  for (size_t at = name.find("%2B"); at != std::string::npos; at = name.find("%2B", at + 1)) {
    name.replace(at, 3, "+");
  }
  return name;
}

ArchiveSource pinned_archive_source() {
  ArchiveSource source;
  source.url = PINNED_BEPINEX_URL;
  source.sha256 = PINNED_BEPINEX_SHA256;
  // A private per-user folder: a shared temporary folder would let another
  // account plant or swap the cached archive. Made when an archive is
  // fetched, not by the program's start.
  source.cache_folder = [] { return platform::private_cache_folder(); };
  return source;
}

Result<std::filesystem::path> fetch_archive(const ArchiveSource& source,
                                            const ProgressLine& progress) {
  std::optional<std::filesystem::path> cache_dir = source.cache_dir;
  if (!cache_dir && source.cache_folder) cache_dir = source.cache_folder();
  if (!cache_dir) return make_error("The download cache folder is not available.");
  const std::string name = bepinex_cache_file_name(source.url);
  const std::filesystem::path cache_file = *cache_dir / name;

  if (auto cached = platform::read_file_no_follow(cache_file, source.max_bytes)) {
    if (bepinex_sha256_hex(*cached) == source.sha256) {
      progress("using the cached " + name);
      return cache_file;
    }
    std::error_code ec;
    std::filesystem::remove(cache_file, ec);
  }

  progress("downloading BepInEx " + std::string(PINNED_BEPINEX_BUILD) + kEllipsis);
  uint64_t last_units = 0;
  HttpRequest request;
  request.url = source.url;
  request.timeout = source.timeout;
  request.max_body_bytes = source.max_bytes;
  request.reserve_bytes = std::min(kDownloadReserveBytes, source.max_bytes);
  request.test_ca_file = source.test_ca_file;
  request.on_body_progress = [&](uint64_t received) {
    const uint64_t units = received / kProgressStepBytes;
    if (units != last_units) {
      last_units = units;
      progress("downloaded " + std::to_string(units * 4) + " MB" + kEllipsis);
    }
  };
  HttpResult answer = http_send(request);
  if (!answer) return make_error("The download failed: " + answer.failure().description);
  std::string body = std::move(answer.value().body);

  const std::string digest = bepinex_sha256_hex(body);
  if (digest != source.sha256) {
    return make_error("The BepInEx download did not match the pinned hash (got " + digest +
                      ").");
  }

  std::error_code ec;
  std::filesystem::create_directories(*cache_dir, ec);
  if (ec) return make_error(os_error_text(ec));
  if (auto written = platform::replace_file_no_follow(cache_file, body,
                                                      platform::FileAccess::owner_only);
      !written) {
    return written.error();
  }
  return cache_file;
}

Result<std::filesystem::path> fetch_bepinex_archive(const ProgressLine& progress) {
  return fetch_archive(pinned_archive_source(), progress);
}

std::optional<std::vector<std::string>> checked_entry_parts(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.find(':') != std::string_view::npos) return std::nullopt;  // drives, streams
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

Result<uint32_t> extract_verified_zip(const std::filesystem::path& archive,
                                      const std::filesystem::path& game_dir,
                                      std::string_view expected_sha256, size_t max_entry_bytes,
                                      uint64_t max_total_bytes) {
  // One read: the digest is checked on these bytes and they are what is
  // unpacked, so nothing can change the file in between.
  auto bytes = platform::read_file_no_follow(archive, kBepinexDownloadMaxBytes);
  if (!bytes) return bytes.error();
  const std::string digest = bepinex_sha256_hex(*bytes);
  if (digest != expected_sha256) {
    return make_error("The BepInEx archive did not match the pinned hash (got " + digest + ").");
  }

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return archive_error(text);
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return archive_error(text);
  }
  zip_error_fini(&error);

  // The reader shows a NUL inside a name as a space, so the names are also
  // read here, raw, from the same directory. Two end records would let two
  // readers see two directories; such an archive is refused.
  const std::vector<size_t> ends = end_record_candidates(*bytes);
  if (ends.size() > 1) {
    return make_error("The BepInEx archive holds more than one end of its central directory.");
  }
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  std::optional<std::vector<std::string>> raw_names;
  if (ends.size() == 1) raw_names = central_names(*bytes, ends.front());
  if (entries < 0 || !raw_names || raw_names->size() != static_cast<size_t>(entries)) {
    return make_error("The BepInEx archive's central directory could not be read.");
  }

  std::vector<PlannedEntry> plan;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < entries; ++i) {
    PlannedEntry entry;
    entry.index = static_cast<zip_uint64_t>(i);
    const char* decoded = zip_get_name(zip.get(), entry.index, ZIP_FL_ENC_GUESS);
    const char* raw = zip_get_name(zip.get(), entry.index, ZIP_FL_ENC_RAW);
    if (decoded == nullptr || raw == nullptr) return archive_error(zip_strerror(zip.get()));
    entry.name = decoded;
    std::string seen = (*raw_names)[entry.index];
    std::replace(seen.begin(), seen.end(), '\0', ' ');
    if (seen != raw) {
      return make_error("The BepInEx archive entry " + entry.name +
                        " does not have one certain name.");
    }
    // Unsafe names are skipped: a NUL in the stored name, or a decoded name
    // (the one the file gets) that the rule refuses.
    if ((*raw_names)[entry.index].find('\0') != std::string::npos) continue;
    auto parts = checked_entry_parts(entry.name);
    if (!parts) continue;
    entry.parts = std::move(*parts);
    entry.folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
    if (!entry.folder && entry.parts.empty()) continue;  // a file entry naming the game folder

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), entry.index, 0, &st) != 0) {
      return entry_error(entry.name, "could not be read", zip_strerror(zip.get()));
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) &&
        st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      return entry_error(entry.name, "could not be unpacked", zip_code_text(ZIP_ER_COMPNOTSUPP));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      return entry_error(entry.name, "could not be unpacked", zip_code_text(ZIP_ER_ENCRNOTSUPP));
    }
    if (!entry.folder && (st.valid & ZIP_STAT_SIZE)) {
      entry.size = st.size;
      if (st.size > max_entry_bytes) {
        return make_error("The BepInEx archive entry " + entry.name + " is larger than " +
                          std::to_string(max_entry_bytes) + " bytes.");
      }
      total += st.size;
      if (total > max_total_bytes) {
        return make_error("The BepInEx archive unpacks to more than " +
                          std::to_string(max_total_bytes) + " bytes.");
      }
    }
    plan.push_back(std::move(entry));
  }

  // The sizes are checked again while unpacking: a directory may state less
  // than an entry holds.
  uint32_t count = 0;
  uint64_t unpacked = 0;
  for (const PlannedEntry& entry : plan) {
    // Below the game folder every folder is opened without following a
    // link, so no entry lands outside it, whatever stands in it.
    std::filesystem::path relative;
    for (const std::string& part : entry.parts) relative /= path_from_utf8(part);

    if (entry.folder) {
      if (entry.parts.empty()) continue;  // the game folder itself
      if (Status made = platform::create_folders_below(game_dir, relative); !made) {
        return entry_error(entry.name, "could not be written", made.message());
      }
      continue;
    }

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), entry.index, 0));
    if (!file) return entry_error(entry.name, "could not be opened", zip_strerror(zip.get()));
    std::string content;
    content.reserve(static_cast<size_t>(entry.size.value_or(0)));
    char buffer[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        return entry_error(entry.name, "could not be unpacked", zip_file_strerror(file.get()));
      }
      if (n == 0) break;
      if (content.size() + static_cast<size_t>(n) > max_entry_bytes) {
        return make_error("The BepInEx archive entry " + entry.name + " is larger than " +
                          std::to_string(max_entry_bytes) + " bytes.");
      }
      unpacked += static_cast<uint64_t>(n);
      if (unpacked > max_total_bytes) {
        return make_error("The BepInEx archive unpacks to more than " +
                          std::to_string(max_total_bytes) + " bytes.");
      }
      content.append(buffer, static_cast<size_t>(n));
    }

    // Every entry becomes a regular file (a link entry too), and a link
    // already at the target name is replaced, never written through.
    if (auto written = platform::replace_file_below(game_dir, relative, content); !written) {
      return entry_error(entry.name, "could not be written", written.message());
    }
    ++count;
  }
  return count;
}

Result<uint32_t> extract_bepinex_zip(const std::filesystem::path& archive,
                                     const std::filesystem::path& game_dir) {
  return extract_verified_zip(archive, game_dir, PINNED_BEPINEX_SHA256);
}

}  // namespace qm
