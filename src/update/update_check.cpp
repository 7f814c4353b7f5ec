#include "update/update_check.h"

#include <algorithm>
#include <string_view>

#include "common/env.h"
#include "http/http_client.h"
#include "common/text.h"
#include "update/version.h"

#ifndef QM_RELEASE_API_HOST
#error "QM_RELEASE_API_HOST must be defined by the build"
#endif

namespace qm::update {

std::atomic<bool> UPDATE_CHECK_RUNNING{false};

namespace {

class RunningFlag {
 public:
  RunningFlag() : m_acquired(!UPDATE_CHECK_RUNNING.exchange(true)) {}
  ~RunningFlag() {
    if (m_acquired) UPDATE_CHECK_RUNNING.store(false);
  }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  bool acquired() const { return m_acquired; }

 private:
  bool m_acquired;
};

// Failure texts reach the settings page and the one line of --check-update;
// parts of them come from the network, so each is kept to one capped line.
constexpr size_t kFailureTextLimit = 400;

UpdateCheckOutcome fail(const std::string& text) {
  return UpdateCheckOutcome::failed(capped_text(text, kFailureTextLimit));
}

// True when the address's path holds a "." or ".." segment, also written
// with "%2e" or "%2E": such a path leaves the folder its prefix names once
// the client or the server resolves it.
bool has_dot_segment(std::string_view url) {
  size_t start = 0;
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    start = url.find('/', scheme + 3);
    if (start == std::string_view::npos) return false;
  }
  const size_t end = std::min(url.find_first_of("?#", start), url.size());
  const std::string_view path = url.substr(start, end - start);
  size_t i = 0;
  while (i <= path.size()) {
    const size_t slash = std::min(path.find('/', i), path.size());
    std::string_view segment = path.substr(i, slash - i);
    size_t dots = 0;
    bool only_dots = !segment.empty();
    while (!segment.empty() && only_dots) {
      if (segment.front() == '.') {
        segment.remove_prefix(1);
      } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' &&
                 (segment[2] == 'e' || segment[2] == 'E')) {
        segment.remove_prefix(3);
      } else {
        only_dots = false;
        break;
      }
      ++dots;
    }
    if (only_dots && dots <= 2) return true;
    i = slash + 1;
  }
  return false;
}

const Asset* manifest_asset(const Release& release) {
  for (const Asset& asset : release.assets) {
    if (asset.name == "release.json") return &asset;
  }
  return nullptr;
}

// The checks of a fetched manifest, in order; the first that fails names
// the failure.
Status check_manifest(const Manifest& m, const Release& release, const UpdateCheckConfig& config) {
  if (m.schema != 1) {
    return make_error("The update manifest uses schema " + std::to_string(m.schema) +
                      "; this build understands schema 1.");
  }
  const auto version = parse_semver(m.version);
  if (!version) {
    return make_error("The update manifest names an unreadable version: " + capped_text(m.version));
  }
  if (strip_leading_v(m.tag) != m.version) {
    return make_error("The update manifest's tag and version disagree.");
  }
  if (strip_leading_v(release.tag_name) != m.version) {
    return make_error("The update manifest does not match its GitHub release.");
  }
  const std::string channel = m.channel.value_or("stable");
  if (channel == "stable" || channel == "beta") {
    if ((channel == "beta") != release.prerelease) {
      return make_error("The update manifest's channel does not match its GitHub release.");
    }
  } else {
    return make_error("The update manifest names an unknown channel: " + capped_text(channel));
  }
  if (m.url != expected_installer_url(*version, config.object_base)) {
    return make_error("The update manifest points somewhere other than the version's R2 object.");
  }
  if (m.size < kInstallerMinBytes || m.size > kInstallerMaxBytes) {
    return make_error("The update manifest's installer size is not plausible: " +
                      std::to_string(m.size));
  }
  if (m.sha256.size() != 64 || has_non_hex_char(m.sha256)) {
    return make_error("The update manifest's SHA-256 is not a hex digest.");
  }
  if (m.deadline) {
    if (Result<Instant> deadline = parse_deadline(*m.deadline); !deadline) return deadline.error();
  }
  if (m.minSupportedVersion && !parse_semver(*m.minSupportedVersion)) {
    return make_error("The update manifest's minimum version is unreadable: " +
                      capped_text(*m.minSupportedVersion));
  }
  return verify_manifest_signature(m, config.key);
}

std::string lower_hex(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string built_in_release_list_url() {
  return std::string("https://") + QM_RELEASE_API_HOST +
         "/repos/harrowby/CorvaneDeckTracker/releases?per_page=30";
}

std::string built_in_download_prefix() {
  return std::string("https://") + QM_RELEASE_WEB_HOST +
         "/harrowby/CorvaneDeckTracker/releases/download/";
}

UpdateCheckConfig UpdateCheckConfig::for_process(const std::string& running_version) {
  UpdateCheckConfig config;
  config.running_version = running_version;
  if (auto api = env_text("QUILLMARK_UPDATE_API")) {
    config.release_list_url = *api;
  } else {
    config.release_list_url = built_in_release_list_url();
    config.download_prefix = built_in_download_prefix();
  }
  config.object_base = object_base_from_env();
  config.key = built_in_manifest_key();
  config.update_dir = [] { return update::update_dir(); };
  config.prereleases = [] { return prereleases_enabled(); };
  config.now = [] { return instant_of(std::chrono::system_clock::now()); };
  return config;
}

std::string staged_message(const std::string& version, Policy policy) {
  switch (policy) {
    case Policy::optional:
      return version + " is available \u2014 install it from Settings.";
    case Policy::recommended:
      return version + " is ready \u2014 installs when the game closes.";
    case Policy::required:
      break;
  }
  return version + " is required \u2014 installs when the game closes.";
}

UpdateCheckOutcome check_for_update(const std::string& running_version) {
  return check_for_update(UpdateCheckConfig::for_process(running_version));
}

UpdateCheckOutcome check_for_update(const UpdateCheckConfig& config) {
  RunningFlag flag;
  if (!flag.acquired()) return UpdateCheckOutcome::busy();

  set_update_progress(std::nullopt, "Checking\u2026");

  HttpRequest request;
  request.url = config.release_list_url;
  request.headers = {{"User-Agent", "Quillmark"}, {"Accept", "application/vnd.github+json"}};
  request.timeout = config.list_timeout;
  request.max_body_bytes = kHttpTextBodyLimit;
  request.test_ca_file = config.fetch.test_ca_file;
  HttpResult answer = http_send(request);
  if (!answer) return fail("The release check failed: " + answer.failure().description);
  if (!is_valid_utf8(answer.value().body)) {
    return fail("The release check failed: stream did not contain valid UTF-8");
  }

  Result<std::vector<Release>> releases = parse_release_list(answer.value().body);
  if (!releases) return fail("The release list was not readable: " + releases.message());

  const bool prereleases = config.prereleases ? config.prereleases() : false;
  const Release* best = nullptr;
  const Asset* best_asset = nullptr;
  for (const Release& release : *releases) {
    if (release.draft) continue;
    if (release.prerelease && !prereleases) continue;
    const Asset* asset = manifest_asset(release);
    if (asset == nullptr) continue;
    if (best == nullptr || is_newer_version(release.tag_name, best->tag_name)) {
      best = &release;
      best_asset = asset;
    }
  }
  if (best == nullptr || !is_newer_version(best->tag_name, config.running_version)) {
    set_update_message("Up to date.");
    return UpdateCheckOutcome::up_to_date();
  }

  const std::string& manifest_url = best_asset->browser_download_url;
  if (has_dot_segment(manifest_url) ||
      (config.download_prefix &&
       manifest_url.compare(0, config.download_prefix->size(), *config.download_prefix) != 0)) {
    return fail("The release manifest is not on the project's release page.");
  }
  Result<std::string> manifest_text = http_get_limited(manifest_url, kManifestLimit, config.fetch);
  if (!manifest_text) return fail(manifest_text.message());
  if (!is_valid_utf8(*manifest_text)) return fail("The update manifest is not UTF-8.");
  Result<Manifest> manifest = parse_manifest(*manifest_text);
  if (!manifest) return fail("The update manifest was not readable: " + manifest.message());
  if (Status checked = check_manifest(*manifest, *best, config); !checked) {
    return fail(checked.message());
  }

  const Instant now = config.now ? config.now() : instant_of(std::chrono::system_clock::now());
  Result<Policy> policy = effective_policy(*manifest, config.running_version, now);
  if (!policy) return fail(policy.message());

  const std::string& version = manifest->version;
  set_update_progress(version, "Downloading " + version + "\u2026");
  Result<std::filesystem::path> dir =
      config.update_dir ? config.update_dir() : update::update_dir();
  if (!dir) return fail(dir.message());
  Result<std::filesystem::path> installer = download_installer(*manifest, *dir, config.fetch);
  if (!installer) return fail(installer.message());

  set_update_status(version, staged_message(version, *policy));
  return UpdateCheckOutcome::staged_update(StagedUpdate{
      version, *installer, *policy, manifest->size, lower_hex(manifest->sha256)});
}

}  // namespace qm::update
