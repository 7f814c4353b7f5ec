#include "update/installer_download.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/env.h"
#include "http/http_client.h"
#include "common/os_error.h"
#include "platform/known_folders.h"
#include "platform/program_files.h"
#include "platform/safe_files.h"

#ifndef QM_RELEASE_OBJECT_HOST
#error "QM_RELEASE_OBJECT_HOST must be defined by the build"
#endif

namespace qm::update {
namespace {

void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::string to_hex(const unsigned char* bytes, size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

// SHA-256 of a file already open, or nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path, uint64_t expected_size) {
  sodium_ready();
  auto file = platform::open_program_file(path);
  if (!file || file->size() != expected_size) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  Status read = file->read_all([&](std::string_view piece) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  });
  if (!read) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return to_hex(digest, sizeof digest);
}

}  // namespace

std::string built_in_object_base() { return std::string("https://") + QM_RELEASE_OBJECT_HOST + "/"; }

std::string object_base_from_env() {
  if (env_text("QUILLMARK_UPDATE_API")) {
    if (auto r2 = env_text("QUILLMARK_UPDATE_R2")) return *r2;
  }
  return built_in_object_base();
}

std::string installer_file_name(std::string_view version) {
  return "Quillmark_" + std::string(version) + "_x64-setup.exe";
}

std::string expected_installer_url(const SemVer& version, std::string_view object_base) {
  const std::string text = version.text();
  return std::string(object_base) + "v" + text + "/" + installer_file_name(text);
}

std::string expected_installer_url(const SemVer& version) {
  return expected_installer_url(version, object_base_from_env());
}

Result<std::string> http_get_limited(const std::string& url, uint64_t limit,
                                     const FetchOptions& options) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", "Quillmark"}};
  request.timeout = kDownloadTimeout;
  request.max_body_bytes = static_cast<size_t>(std::min<uint64_t>(
      limit, std::numeric_limits<size_t>::max() - 1));
  request.reserve_bytes = static_cast<size_t>(std::min<uint64_t>(limit, kDownloadReserveBytes));
  request.test_ca_file = options.test_ca_file;
  HttpResult answer = http_send(request);
  if (!answer) {
    if (answer.failure().body_too_large) {
      return make_error("The download is larger than the " + std::to_string(limit) +
                        " bytes allowed.");
    }
    return make_error("The download failed: " + answer.failure().description);
  }
  return std::move(answer.value().body);
}

std::string sha256_hex(std::string_view bytes) {
  sodium_ready();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return to_hex(digest, sizeof digest);
}

std::filesystem::path part_file_of(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + "part";
  return target.parent_path() / name;
}

Status write_via_part_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path part = part_file_of(target);
  if (Status written = platform::replace_file_no_follow(part, bytes, platform::FileAccess::owner_only);
      !written) {
    return written;
  }
  std::error_code ec;
  // The file is a program: its owner may run it.
  std::filesystem::permissions(part, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return make_error(os_error_text(ec));
  std::filesystem::rename(part, target, ec);
  if (ec) return make_error(os_error_text(ec));
  return ok();
}

Result<std::filesystem::path> update_dir() {
  const auto cache = platform::private_cache_folder();
  if (!cache) return make_error("The user's cache folder is not available.");
  return platform::private_folder(*cache, "update");
}

Result<std::filesystem::path> download_installer(const Manifest& manifest,
                                                 const std::filesystem::path& dir,
                                                 const FetchOptions& options) {
  const std::filesystem::path target = dir / installer_file_name(manifest.version);
  std::string expected = manifest.sha256;
  for (char& c : expected) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  if (file_sha256(target, manifest.size) == expected) return target;

  Result<std::string> body = http_get_limited(manifest.url, manifest.size, options);
  if (!body) return body.error();
  if (body->size() < 2 || body->compare(0, 2, "MZ") != 0) {
    return make_error("The download is not a program.");
  }
  if (body->size() != manifest.size) {
    return make_error("The download is " + std::to_string(body->size()) + " bytes, not the " +
                      std::to_string(manifest.size) + " the manifest lists.");
  }
  if (sha256_hex(*body) != expected) {
    return make_error("The download's SHA-256 does not match the update manifest.");
  }
  if (Status written = write_via_part_file(target, *body); !written) return written.error();
  return target;
}

}  // namespace qm::update
