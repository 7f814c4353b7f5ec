#include "upload/upload_pass.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "account/token.h"
#include "http/http_client.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/safe_files.h"

namespace qm::upload {
namespace {

struct Candidate {
  std::string name;
  std::string body;
};

void log(std::string_view text) { log_line("upload", text); }

// Writes a lasting trouble once, until another one (or none) takes its place.
void notice(UploadMemory& memory, const char* kind, const std::string& text) {
  std::string& last = memory.notices[kind];
  if (last == text) return;
  last = text;
  log(text);
}

void trouble_over(UploadMemory& memory, const char* kind) { memory.notices.erase(kind); }

std::vector<Candidate> list_candidates(const std::filesystem::path& root) {
  std::vector<Candidate> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;  // a link to a folder counts
    auto text = platform::read_file_no_follow(it->path() / kUploadFile, kUploadMaxBytes);
    if (!text || !is_valid_utf8(*text)) continue;
    if (is_practice_match(*text)) continue;
    std::optional<std::string> name = path_unicode_text(it->path().filename());
    if (!name) continue;
    out.push_back({std::move(*name), std::move(*text)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
  return out;
}

enum class Outcome { sent, rejected, pending, token_refused };

Outcome post(const Candidate& candidate, const std::string& base, const std::string& token,
             const UploadOptions& options) {
  HttpRequest request;
  request.method = "POST";
  request.url = base + "/v1/matches";
  request.headers = {{"Authorization", "Bearer " + token}, {"content-type", "application/json"}};
  request.body = candidate.body;
  request.timeout = options.timeout;
  // The status decides: a body that comes slowly or never ends must not
  // make an accepted match count as not delivered.
  request.headers_only = true;
  request.test_ca_file = options.test_ca_file;
  const HttpResult result = http_send(request);
  if (result) return Outcome::sent;
  const HttpFailure& failure = result.failure();
  if (failure.status == 422) {
    log(candidate.name + " rejected by the service; not retrying");
    return Outcome::rejected;
  }
  if (failure.status == 401 || failure.status == 403) {
    log(candidate.name + " not delivered; will retry");
    return Outcome::token_refused;
  }
  if (failure.status != 0) {
    log("the service answered HTTP " + std::to_string(failure.status));
  } else if (failure.headers_too_large) {
    // An answer was had, but not one that can be read.
    log("the service answered with headers larger than " + std::to_string(kHttpHeaderLimit) +
        " bytes");
  } else {
    log("could not reach " + base + ": " + failure.description);
  }
  log(candidate.name + " not delivered; will retry");
  return Outcome::pending;
}

}  // namespace

bool is_practice_match(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return false;
  auto match = parsed->find("match");
  if (match == parsed->end() || !match->is_object()) return false;
  auto mode = match->find("mode");
  return mode != match->end() && mode->is_string() &&
         iequals_ascii(mode->get_ref<const std::string&>(), "practice");
}

UploadCounts upload_pass(const std::filesystem::path& sessions_root,
                         const std::optional<std::filesystem::path>& data_folder,
                         UploadMemory& memory, const UploadOptions& options) {
  UploadCounts counts;
  const std::optional<std::string> token = account::saved_token();
  if (!token) return counts;

  // Without a place to record what went out, nothing goes out.
  if (!data_folder) {
    notice(memory, "data", "no data folder to record sent matches in; matches are not uploaded");
    return counts;
  }
  trouble_over(memory, "data");
  const std::filesystem::path sent_path = sent_map_path(*data_folder);
  SentMapLoad loaded = load_sent_map(sent_path);
  if (loaded.kind == SentMapLoad::Kind::unreadable) {
    notice(memory, "read", "could not read " + path_display(sent_path) + ": " + loaded.failure +
                       "; matches are not uploaded this time");
    return counts;
  }
  if (loaded.kind == SentMapLoad::Kind::damaged) {
    // Keep the damaged file for a look; the next pass starts a new one.
    const std::filesystem::path aside = damaged_sent_map_path(*data_folder);
    std::error_code ec;
    std::filesystem::rename(sent_path, aside, ec);
    notice(memory, "read",
           path_display(sent_path) + " is damaged (" + loaded.failure + ")" +
               (ec ? "" : "; moved to " + path_display(aside)) +
               "; matches are not uploaded this time");
    if (!ec) trouble_over(memory, "read");
    return counts;
  }
  trouble_over(memory, "read");
  SentMap map = std::move(loaded.map);
  bool file_behind = false;  // the file lacks names settled earlier in this run
  for (const auto& [name, word] : memory.settled) {
    if (map.emplace(name, word).second) file_behind = true;
  }

  const std::string base = account::api_base_url();
  if (Status allowed = account::check_service_address(base); !allowed) {
    notice(memory, "address", allowed.message() + "; matches are not uploaded");
    return counts;
  }
  trouble_over(memory, "address");

  // The file is saved as each match settles, so that a program ended in the
  // middle of a pass (a later request may take its whole time limit) never
  // posts again what the service has already taken.
  auto save = [&] {
    if (Status saved = save_sent_map(sent_path, map); !saved) {
      notice(memory, "save", "could not save " + path_display(sent_path) + ": " + saved.message());
      return false;
    }
    trouble_over(memory, "save");
    return true;
  };
  if (file_behind) save();

  for (const Candidate& candidate : list_candidates(sessions_root)) {
    if (map.count(candidate.name)) continue;
    const Outcome outcome = post(candidate, base, *token, options);
    if (outcome == Outcome::sent || outcome == Outcome::rejected) {
      const char* word = outcome == Outcome::sent ? "sent" : "rejected";
      map.emplace(candidate.name, word);
      memory.settled.emplace(candidate.name, word);
      ++(outcome == Outcome::sent ? counts.sent : counts.rejected);
      save();
      continue;
    }
    ++counts.pending;
    // Every request carries the same token: once it is refused, the rest
    // would be refused too.
    if (outcome == Outcome::token_refused) break;
  }
  return counts;
}

void upload_round(const std::optional<std::filesystem::path>& sessions_root,
                  const std::optional<std::filesystem::path>& data_folder, UploadMemory& memory,
                  const UploadOptions& options) {
  if (!sessions_root) return;
  const UploadCounts counts = upload_pass(*sessions_root, data_folder, memory, options);
  if (counts.sent == 0 && counts.rejected == 0 && counts.pending == 0) return;
  log("sent " + std::to_string(counts.sent) + " rejected " + std::to_string(counts.rejected) +
      " pending " + std::to_string(counts.pending));
}

}  // namespace qm::upload
