#include "app/app_config.h"

#include "app_core/app_handle.h"
#include "app/window_lifecycle.h"

namespace qm {

Result<SemanticVersion> parse_semantic_version(const std::string& text) {
  SemanticVersion v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (at - start >= 18) return make_error("The version " + text + " is not a semantic version.");
      *parts[i] = *parts[i] * 10 + static_cast<uint64_t>(text[at] - '0');
      ++at;
    }
    const size_t digits = at - start;
    if (digits == 0 || (digits > 1 && text[start] == '0')) {
      return make_error("The version " + text + " is not a semantic version.");
    }
    if (i < 2) {
      if (at >= text.size() || text[at] != '.') {
        return make_error("The version " + text + " is not a semantic version.");
      }
      ++at;
    }
  }
  if (at != text.size()) return make_error("The version " + text + " is not a semantic version.");
  return v;
}

shell::PermissionSet app_permission_set() {
  shell::PermissionSet p;
  for (std::string_view label : kWindowLabels) p.labels.emplace(label);
  p.functions = {"window.hide", "window.start_dragging", "dialog.open", "dialog.save",
                 "dialog.message", "opener.open_url"};
  p.url_schemes = {"mailto", "tel", "http", "https"};
  return p;
}

Result<AppConfig> build_app_config(const std::optional<std::filesystem::path>& local_data) {
  AppConfig c;
  c.product_name = "Quillmark";
  c.main_binary_name = "Quillmark";
  c.version = kVersion;
  c.identifier = "com.corvanedecktracker.companion";
  Result<SemanticVersion> version = parse_semantic_version(c.version);
  if (!version) return version.error();
  c.package = PackageInfo{c.product_name, *version, "CorvaneDeckTracker",
                          "Corvane Deck Tracker companion window", "corvane-deck-tracker"};
  c.permissions = app_permission_set();
  if (local_data && local_data->is_absolute()) c.asset_folder = *local_data / "Quillmark" / "cardart";
  return c;
}

}  // namespace qm
