#pragma once
// Sealing a small secret (the service token) for the current user, so that it
// can be kept in a settings file.
//
// On Windows the data-protection service does the work. On Linux it is
// file-key protection: a random 32-byte key in the file "keys/token.key" of
// the user's data folder (the folder owner-only, the file readable by its
// owner alone, both made without following links), and the secret sealed with
// an authenticated cipher under a random nonce behind a fixed magic prefix.
// That keeps the secret from other users and from anyone holding the settings
// file alone; it does not keep it from the same user's programs.
//
// `open_for_user` tells three cases apart: bytes that are not a sealed secret
// at all (a secret some older file kept in the clear), a sealed secret that it
// opened, and a sealed secret it cannot open (another user's or machine's, or
// a key that is gone). The last one must never be used as if it were clear.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm::platform {

// The sealed bytes; an error with the system's description when the key
// cannot be had or made.
Result<std::string> seal_for_user(std::string_view secret);

struct OpenedSecret {
  enum class Kind {
    not_sealed,  // the bytes are not in any sealed form
    opened,      // `secret` holds the original bytes
    unopenable,  // sealed, but this user cannot open it here
  };
  Kind kind = Kind::not_sealed;
  std::string secret;
};

OpenedSecret open_for_user(std::string_view sealed);

// Whether bytes begin with the header of a sealed form (this system's own, or
// the Windows data-protection service's), whatever follows: such bytes are
// never a clear secret, even when they are cut short or damaged.
bool looks_sealed(std::string_view bytes);

// The leading bytes that mark each sealed form (the data-protection
// service's format version, and this system's own mark), for telling a
// damaged sealed value from a clear one by what is left of its beginning.
std::vector<std::string> sealed_marks();

// The size of the smallest sealed value of any form (an empty secret sealed
// in this system's own form): sealed bytes are never fewer.
size_t smallest_sealed_size();

}  // namespace qm::platform
