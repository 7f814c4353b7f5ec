#include "setup/bepinex_archive.h"

#include <sodium.h>
#include <zip.h>

#include <memory>
#include <mutex>

#include "common/http_client.h"
#include "common/os_error.h"
#include "common/path_text.h"
#include "common/text.h"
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

// The raw entry names of the central directory, in order, for the NUL test.
// Nothing when the directory cannot be walked here (the reader then decides
// alone).
std::optional<std::vector<std::string>> raw_central_names(std::string_view zip) {
  constexpr size_t kEocd = 22;
  if (zip.size() < kEocd) return std::nullopt;
  size_t eocd = std::string_view::npos;
  const size_t lowest = zip.size() > kEocd + 65535 ? zip.size() - kEocd - 65535 : 0;
  for (size_t at = zip.size() - kEocd + 1; at-- > lowest;) {
    if (le(zip, at, 4) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string_view::npos) return std::nullopt;
  uint64_t entries = le(zip, eocd + 10, 2);
  uint64_t offset = le(zip, eocd + 16, 4);
  if (entries == 0xFFFF || offset == 0xFFFFFFFF) {
    if (eocd < 20 || le(zip, eocd - 20, 4) != 0x07064b50) return std::nullopt;
    const uint64_t record = le(zip, eocd - 20 + 8, 8);
    if (record > zip.size() || zip.size() - record < 56 || le(zip, record, 4) != 0x06064b50) {
      return std::nullopt;
    }
    entries = le(zip, record + 32, 8);
    offset = le(zip, record + 48, 8);
  }
  std::vector<std::string> names;
  size_t at = offset;
  for (uint64_t i = 0; i < entries; ++i) {
    if (at > zip.size() || zip.size() - at < 46 || le(zip, at, 4) != 0x02014b50) {
      return std::nullopt;
    }
    const size_t name_length = le(zip, at + 28, 2);
    const size_t extra_length = le(zip, at + 30, 2);
    const size_t comment_length = le(zip, at + 32, 2);
    if (zip.size() - at - 46 < name_length + extra_length + comment_length) return std::nullopt;
    names.emplace_back(zip.substr(at + 46, name_length));
    at += 46 + name_length + extra_length + comment_length;
  }
  return names;
}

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
  // account plant or swap the cached archive.
  source.cache_dir = platform::private_cache_folder();
  return source;
}

Result<std::filesystem::path> fetch_archive(const ArchiveSource& source,
                                            const ProgressLine& progress) {
  if (!source.cache_dir) return make_error("The download cache folder is not available.");
  const std::string name = bepinex_cache_file_name(source.url);
  const std::filesystem::path cache_file = *source.cache_dir / name;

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
  std::filesystem::create_directories(*source.cache_dir, ec);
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
                                      std::string_view expected_sha256,
                                      size_t max_entry_bytes) {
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
    return make_error(text);
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error(text);
  }
  zip_error_fini(&error);

  uint32_t count = 0;
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  auto raw_names = raw_central_names(*bytes);
  if (raw_names && raw_names->size() != static_cast<size_t>(entries)) raw_names.reset();
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), index, 0, &st) != 0) return make_error(zip_strerror(zip.get()));
    if ((st.valid & ZIP_STAT_COMP_METHOD) &&
        st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      return make_error(zip_code_text(ZIP_ER_COMPNOTSUPP));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      return make_error(zip_code_text(ZIP_ER_ENCRNOTSUPP));
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) return make_error(zip_strerror(zip.get()));

    const char* raw_name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) return make_error(zip_strerror(zip.get()));
    const std::string_view name(raw_name);
    // The reader shows a NUL inside a name as a space; the raw name tells.
    if (raw_names && (*raw_names)[index].find('\0') != std::string::npos) continue;
    const auto parts = checked_entry_parts(name);
    if (!parts) continue;  // an unsafe name is skipped
    std::filesystem::path target = game_dir;
    for (const std::string& part : *parts) target /= path_from_utf8(part);

    std::error_code ec;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
      std::filesystem::create_directories(target, ec);
      if (ec) return make_error(os_error_text(ec));
      continue;
    }
    if (parts->empty()) continue;  // a file entry naming the game folder itself

    if ((st.valid & ZIP_STAT_SIZE) && st.size > max_entry_bytes) {
      return make_error("Entry too large (more than " + std::to_string(max_entry_bytes) + " bytes)");
    }
    std::string content;
    content.reserve(static_cast<size_t>((st.valid & ZIP_STAT_SIZE) ? st.size : 0));
    char buffer[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
      if (n < 0) return make_error(zip_file_strerror(entry.get()));
      if (n == 0) break;
      if (content.size() + static_cast<size_t>(n) > max_entry_bytes) {
        return make_error("Entry too large (more than " + std::to_string(max_entry_bytes) + " bytes)");
      }
      content.append(buffer, static_cast<size_t>(n));
    }

    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return make_error(os_error_text(ec));
    // Every entry becomes a regular file (a link entry too), and a link
    // already at the target name is replaced, never written through.
    if (auto written = platform::replace_file_no_follow(target, content); !written) {
      return written.error();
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
