#include "platform/data_protection.h"

#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/os_error.h"
#include "platform/known_folders.h"

namespace qm::platform {
namespace {

constexpr std::string_view kMagic = "QMK1";
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char* kKeyFolder = "keys";
constexpr const char* kKeyFile = "token.key";

// The header every blob of the Windows data-protection service begins with
// (version 1 and the provider's identifier). Such a blob cannot be opened
// here, but it is sealed all the same and never a clear secret.
constexpr unsigned char kWindowsBlobHeader[] = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D,
                                                0xDF, 0x01, 0x15, 0xD1, 0x11, 0x8C, 0x7A,
                                                0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB};

using Fd = UniqueFd;

struct Key {
  unsigned char bytes[kKeyBytes] = {};
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

bool sodium_ready() {
  static const int ready = sodium_init();
  return ready >= 0;
}

Error system_error(int code) { return make_error(os_error_text(code)); }

// The key folder, opened without following a link at its name; made
// owner-only when `create` is set and it is missing.
Result<int> open_key_folder(bool create) {
  const std::optional<std::filesystem::path> data = data_folder();
  if (!data) return make_error("the user's data folder is unknown");
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(*data, ec);
  }
  Fd parent(::open(data->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return system_error(errno);
  if (create && ::mkdirat(parent.get(), kKeyFolder, 0700) != 0 && errno != EEXIST) {
    return system_error(errno);
  }
  const int folder =
      ::openat(parent.get(), kKeyFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(folder);
    return system_error(EPERM);
  }
  if ((st.st_mode & 0077) != 0 && ::fchmod(folder, 0700) != 0) {
    const int code = errno;
    ::close(folder);
    return system_error(code);
  }
  return folder;
}

// Reads the key; ENOENT when there is none yet.
Result<bool> read_key(int folder, Key& key, int* missing_errno) {
  Fd fd(::openat(folder, kKeyFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (missing_errno) *missing_errno = errno;
    return system_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return system_error(EPERM);
  if (st.st_size != static_cast<off_t>(kKeyBytes)) return make_error("the token key is damaged");
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd.get(), 0600) != 0) return system_error(errno);
  size_t done = 0;
  while (done < kKeyBytes) {
    const ssize_t n = ::read(fd.get(), key.bytes + done, kKeyBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? system_error(errno) : make_error("the token key is damaged");
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes a new key under a temporary name and links it in place, so that a
// reader never sees half a key and two programs making one at once end up
// with the same key.
Status create_key(int folder) {
  Key fresh;
  randombytes_buf(fresh.bytes, sizeof fresh.bytes);
  char tmp_name[64];
  std::snprintf(tmp_name, sizeof tmp_name, ".token.key.%08x%08x", randombytes_random(),
                randombytes_random());
  Fd fd(::openat(folder, tmp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return system_error(errno);
  size_t done = 0;
  while (done < kKeyBytes) {
    const ssize_t n = ::write(fd.get(), fresh.bytes + done, kKeyBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::unlinkat(folder, tmp_name, 0);
      return system_error(code);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) {
    const int code = errno;
    ::unlinkat(folder, tmp_name, 0);
    return system_error(code);
  }
  const int linked = ::linkat(folder, tmp_name, folder, kKeyFile, 0);
  const int link_errno = errno;
  ::unlinkat(folder, tmp_name, 0);
  if (linked != 0 && link_errno != EEXIST) return system_error(link_errno);
  return ok();
}

Status load_key(Key& key, bool create) {
  Result<int> folder = open_key_folder(create);
  if (!folder) return folder.error();
  Fd owned(*folder);
  int missing = 0;
  Result<bool> read = read_key(owned.get(), key, &missing);
  if (read) return ok();
  if (!create || missing != ENOENT) return read.error();
  if (Status made = create_key(owned.get()); !made) return made;
  read = read_key(owned.get(), key, nullptr);
  if (!read) return read.error();
  return ok();
}

bool starts_with(std::string_view bytes, const void* prefix, size_t size) {
  return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
}

}  // namespace

Result<std::string> seal_for_user(std::string_view secret) {
  if (!sodium_ready()) return make_error("the cipher library could not be started");
  Key key;
  if (Status loaded = load_key(key, true); !loaded) return loaded.error();
  std::string out(kMagic.size() + kNonceBytes + secret.size() + kTagBytes, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(data, kMagic.data(), kMagic.size());
  unsigned char* nonce = data + kMagic.size();
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceBytes, &sealed_size, reinterpret_cast<const unsigned char*>(secret.data()),
      secret.size(), reinterpret_cast<const unsigned char*>(kMagic.data()), kMagic.size(),
      nullptr, nonce, key.bytes);
  out.resize(kMagic.size() + kNonceBytes + static_cast<size_t>(sealed_size));
  return out;
}

bool looks_sealed(std::string_view bytes) {
  return starts_with(bytes, kWindowsBlobHeader, sizeof kWindowsBlobHeader) ||
         starts_with(bytes, kMagic.data(), kMagic.size());
}

std::vector<std::string> sealed_marks() {
  // The data-protection service's form is marked by its format version alone:
  // its provider mark differs between systems.
  return {std::string(reinterpret_cast<const char*>(kWindowsBlobHeader), 4), std::string(kMagic)};
}

size_t smallest_sealed_size() { return kMagic.size() + kNonceBytes + kTagBytes; }

OpenedSecret open_for_user(std::string_view sealed) {
  using Kind = OpenedSecret::Kind;
  if (starts_with(sealed, kWindowsBlobHeader, sizeof kWindowsBlobHeader)) {
    return {Kind::unopenable, {}};
  }
  if (!starts_with(sealed, kMagic.data(), kMagic.size())) return {Kind::not_sealed, {}};
  if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes || !sodium_ready()) {
    return {Kind::unopenable, {}};
  }
  Key key;
  if (Status loaded = load_key(key, false); !loaded) return {Kind::unopenable, {}};
  const auto* data = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = data + kMagic.size();
  const size_t cipher_size = sealed.size() - kMagic.size() - kNonceBytes;
  std::string secret(cipher_size - kTagBytes, '\0');
  unsigned long long opened_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(secret.data()), &opened_size, nullptr,
          nonce + kNonceBytes, cipher_size, reinterpret_cast<const unsigned char*>(kMagic.data()),
          kMagic.size(), nonce, key.bytes) != 0) {
    sodium_memzero(secret.data(), secret.size());
    return {Kind::unopenable, {}};
  }
  secret.resize(static_cast<size_t>(opened_size));
  return {Kind::opened, std::move(secret)};
}

}  // namespace qm::platform
