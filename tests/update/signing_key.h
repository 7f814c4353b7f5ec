#pragma once
// An update-signing key made at test time, and manifests signed with it.

#include <sodium.h>

#include <string>

#include "update/manifest_rules.h"

namespace qm::test {

struct TestSigningKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::string id = "2099-01";

  TestSigningKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key, secret_key);
  }

  update::ManifestKey manifest_key() const {
    return update::ManifestKey{
        id, update::encode_base64(std::string(reinterpret_cast<const char*>(public_key),
                                              sizeof public_key))};
  }

  std::string sign_text(const std::string& text) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), secret_key);
    return update::encode_base64(std::string(reinterpret_cast<const char*>(sig), sizeof sig));
  }

  // Signs the manifest as it stands (its key id is set to this key's).
  void sign(update::Manifest& m) const {
    m.signature.alg = "ed25519";
    m.signature.key = id;
    m.signature.value = sign_text(update::manifest_signing_text(m));
  }
};

}  // namespace qm::test
