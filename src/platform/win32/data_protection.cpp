// The data-protection service for the current user (CryptProtectData and
// CryptUnprotectData, no additional entropy, never a prompt). Its blobs all
// begin with the format's version, 1, as a 32-bit number, and the service's
// provider mark; bytes that begin otherwise are no sealed secret (a token kept
// in the clear is text and never begins with those bytes), and the file-key
// form of the Linux build is sealed but cannot be opened here.

#include "platform/data_protection.h"

#include <windows.h>
// after windows.h
#include <dpapi.h>

#include <cstring>

#include "platform/win32/wide.h"

namespace qm::platform {
namespace {

// The format version and the length of the provider mark behind it.
constexpr unsigned char kBlobVersion[] = {0x01, 0x00, 0x00, 0x00};
constexpr size_t kBlobHeaderBytes = sizeof kBlobVersion + 16;
// The file-key form of the Linux build.
constexpr std::string_view kFileKeyMagic = "QMK1";

bool starts_with(std::string_view bytes, const void* prefix, size_t size) {
  return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
}

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The service's output, wiped and freed once copied.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  out = DATA_BLOB{};
  return bytes;
}

}  // namespace

Result<std::string> seal_for_user(std::string_view secret) {
  if (secret.size() > 0xFFFFFFFFu) return make_error(win32::error_text(ERROR_INVALID_PARAMETER));
  DATA_BLOB in = blob_of(secret);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return make_error(win32::error_text(GetLastError()));
  }
  return take(out);
}

bool looks_sealed(std::string_view bytes) {
  // The provider mark differs between systems (Wine's is not Windows'), so the
  // format version alone marks the service's form.
  return starts_with(bytes, kBlobVersion, sizeof kBlobVersion) ||
         starts_with(bytes, kFileKeyMagic.data(), kFileKeyMagic.size());
}

std::vector<std::string> sealed_marks() {
  return {std::string(reinterpret_cast<const char*>(kBlobVersion), sizeof kBlobVersion),
          std::string(kFileKeyMagic)};
}

// The file-key form's mark, nonce and tag; a blob of the service is larger.
size_t smallest_sealed_size() { return kFileKeyMagic.size() + 24 + 16; }

OpenedSecret open_for_user(std::string_view sealed) {
  if (starts_with(sealed, kFileKeyMagic.data(), kFileKeyMagic.size())) {
    return OpenedSecret{OpenedSecret::Kind::unopenable, {}};
  }
  if (!starts_with(sealed, kBlobVersion, sizeof kBlobVersion)) {
    return OpenedSecret{OpenedSecret::Kind::not_sealed, {}};
  }
  // Cut inside its header, it is still a sealed value, only one that opens
  // for nobody.
  if (sealed.size() < kBlobHeaderBytes || sealed.size() > 0xFFFFFFFFu) {
    return OpenedSecret{OpenedSecret::Kind::unopenable, {}};
  }
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return OpenedSecret{OpenedSecret::Kind::unopenable, {}};
  }
  return OpenedSecret{OpenedSecret::Kind::opened, take(out)};
}

}  // namespace qm::platform
