#pragma once
// One upload pass: every match folder of the sessions folder that holds an
// `upload.json`, practice matches excepted, is posted to the match service
// until the service accepts it (any status below 400) or refuses it for good
// (422); either settles it in `sync/sent.json`, which is saved as each match
// settles (so a program ended mid-pass loses at most the match in flight).
// Anything else leaves it to the next pass. A redirected post counts only
// when the same origin took it with its body (see http/http_client.h).
// The answer is judged by its status line alone: its body is never read, so
// an accepted match whose answer never ends is still sent once.
//
// What a pass keeps for the next one (`UploadMemory`): the names settled in
// this run, joined with the file's keys on every pass, so that a file that
// cannot be saved never makes a match go out twice; and the last trouble
// reported, so that a lasting one is written once rather than every pass.
//
// The bodies go out byte for byte; the token goes only in the
// `Authorization` header and never into a line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "upload/sent_map.h"

namespace qm::upload {

struct UploadCounts {
  uint32_t sent = 0;      // accepted by the service
  uint32_t rejected = 0;  // refused for good (422)
  uint32_t pending = 0;   // not delivered; posted again on a later pass

  bool operator==(const UploadCounts&) const = default;
};

struct UploadOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(25)};  // per request
  std::filesystem::path test_ca_file;                           // tests only
};

struct UploadMemory {
  SentMap settled;  // names settled during this run
  // The lasting trouble last written, by kind ("data", "read", "address",
  // "save"); a kind is forgotten once its trouble is over.
  std::map<std::string, std::string> notices;
};

inline constexpr const char* kUploadFile = "upload.json";
inline constexpr size_t kUploadMaxBytes = 64u << 20;

// Whether an `upload.json` text is a practice match ("/match/mode" is the
// string "practice" in any ASCII letter case).
bool is_practice_match(std::string_view text);

UploadCounts upload_pass(const std::filesystem::path& sessions_root,
                         const std::optional<std::filesystem::path>& data_folder,
                         UploadMemory& memory, const UploadOptions& options = {});

// One round of the upload thread: a pass when there is a sessions folder,
// then "[upload] sent {s} rejected {r} pending {p}" when any count is not 0.
void upload_round(const std::optional<std::filesystem::path>& sessions_root,
                  const std::optional<std::filesystem::path>& data_folder, UploadMemory& memory,
                  const UploadOptions& options = {});

}  // namespace qm::upload
