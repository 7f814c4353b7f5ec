#pragma once
// The saved service token and the service's base address.
//
// The token is kept in `sync.json` sealed for the current user (see
// platform/data_protection.h) as standard base64 text. A plain token that an
// older file holds is still read as itself; a sealed token that cannot be
// opened here is no token at all, so it is never sent or shown. So is a
// stored value that only looks like a sealed one: one that begins like one
// in any letter case (cut short, even to three characters, spoilt, written
// in the URL-safe alphabet, or with more after it), or base64 of at least a
// sealed value's size whatever its beginning (a character of the mark
// changed or lost). A whole sealed value wrapped as hand edits wrap it (white
// space, a byte-order mark, a zero-width, soft-hyphen or direction-mark
// character in front, quotes around it, "Bearer " before it) is opened as if
// unwrapped; nothing sealed is ever taken for a plain token.
//
// Nothing here ever logs or returns the token except `saved_token`, whose
// callers put it in an `Authorization` header and nowhere else; pages see
// only `token_tail`.

#include <optional>
#include <string>
#include <string_view>

#include "account/api_prefs.h"
#include "common/result.h"

namespace qm::account {

inline constexpr const char* kApiBaseVariable = "QUILLMARK_API_BASE";

// The match service's built-in address ("https://" and a host name).
std::string builtin_base_url();

// The token a record holds, trimmed; nothing when it holds none, a blank one
// or a sealed one that cannot be opened.
std::optional<std::string> token_from_prefs(const ApiPrefs& prefs);

std::optional<std::string> saved_token();

// The last four characters (Unicode scalar values) of a token, or all of a
// shorter one.
std::string tail_of(std::string_view token);
std::optional<std::string> token_tail();

// QUILLMARK_API_BASE when it is Unicode and not blank, else the file's
// `baseUrl` when not blank, else the built-in address; trimmed, with every
// trailing "/" removed. Pure form first.
std::string base_url_from(const std::optional<std::string>& variable,
                          const std::optional<std::string>& saved, std::string_view builtin);
std::string api_base_url();

// The token goes only to an https address, or to plain http on this machine
// (a loopback host). Fails with "the service address {base} does not use
// https".
Status check_service_address(std::string_view base);

// The bodies of `api_save_token` and `api_clear_token`.
Status save_token(std::string_view text);
Status clear_token();

}  // namespace qm::account
