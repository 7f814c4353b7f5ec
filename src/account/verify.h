#pragma once
// Checking the saved token with the match service (`GET {base}/v1/me`), the
// status record the settings page shows, and the one check at start.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "common/result.h"

namespace qm::account {

struct VerifyOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  std::filesystem::path test_ca_file;  // tests only
};

// The account's e-mail address, or one of: "no token saved yet", "the token
// is invalid or revoked", "the service answered with something unexpected",
// "the service answered HTTP {code}", "could not reach {base}: {error}", the
// body reader's own description, or the refusal of a base address that is
// not https.
Result<std::string> verify_token(const VerifyOptions& options = {});

// The e-mail address of a `/v1/me` answer's body; nothing when the body is
// not one object with a string "email".
std::optional<std::string> email_from_me(const std::string& body);

// The record the settings page reads.
struct ApiStatus {
  std::string base_url;
  bool has_token = false;
  std::optional<std::string> token_tail;
  std::optional<std::string> email;  // only after a check; left out of the JSON otherwise
};

// The record in member order, and its compact text:
// {"baseUrl":...,"hasToken":...,"tokenTail":...[,"email":...]}.
OrderedJson api_status_json(const ApiStatus& status);
std::string serialize_api_status(const ApiStatus& status);

// The status as the files say now, without an address.
ApiStatus current_api_status();

// The body of the token-check thread: with a saved token, one check and one
// line, "[sync] token verified for {email}" or "[sync] the saved token was
// refused: {sentence}"; without one, nothing.
void token_check_worker();

}  // namespace qm::account
