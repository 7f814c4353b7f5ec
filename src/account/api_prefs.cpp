#include "account/api_prefs.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "common/env.h"
#include "common/json_reader.h"
#include "files/json_save.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/safe_files.h"

namespace qm::account {
namespace {

// A member that is a string or null: false when it has another type.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::mutex g_init_mutex;
std::atomic<const std::optional<std::filesystem::path>*> g_path{nullptr};

}  // namespace

std::optional<ApiPrefs> parse_api_prefs(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = parse_json_strict(text, {.bom = Bom::refuse, .duplicates = Duplicates::refuse});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  ApiPrefs prefs;
  if (auto it = object.find("v"); it != object.end()) {
    const auto v = json_u32(*it);
    if (!v) return std::nullopt;
    prefs.v = *v;
  }
  if (!read_optional_text(object, "baseUrl", prefs.base_url)) return std::nullopt;
  if (!read_optional_text(object, "token", prefs.token)) return std::nullopt;
  if (prefs.v != 1) return std::nullopt;
  return prefs;
}

std::string api_prefs_text(const ApiPrefs& prefs) {
  OrderedJson doc = OrderedJson::object();
  doc["v"] = prefs.v;
  doc["baseUrl"] = prefs.base_url ? OrderedJson(*prefs.base_url) : OrderedJson(nullptr);
  doc["token"] = prefs.token ? OrderedJson(*prefs.token) : OrderedJson(nullptr);
  return doc.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<std::filesystem::path> api_prefs_path_from(
    const std::optional<std::string>& variable,
    const std::optional<std::filesystem::path>& data_folder) {
  if (auto value = path_override(variable)) return path_from_utf8(*value);
  if (data_folder) return *data_folder / "sync.json";
  return std::nullopt;
}

void init_api_prefs_path(const std::optional<std::filesystem::path>& data_folder) {
  std::lock_guard<std::mutex> guard(g_init_mutex);
  if (g_path.load() != nullptr) return;
  // Kept for the life of the process: readers on other threads hold on to it.
  g_path.store(new std::optional<std::filesystem::path>(
      api_prefs_path_from(env_raw(kApiPrefsVariable), data_folder)));
}

std::optional<std::filesystem::path> api_prefs_path() {
  const auto* path = g_path.load();
  if (path == nullptr) return std::nullopt;
  return *path;
}

ApiPrefs read_api_prefs() {
  const auto path = api_prefs_path();
  if (!path) return {};
  auto text = platform::read_file_no_follow(*path, kApiPrefsMaxBytes);
  if (!text) return {};
  return parse_api_prefs(*text).value_or(ApiPrefs{});
}

Status write_api_prefs(const ApiPrefs& prefs) {
  const auto path = api_prefs_path();
  if (!path) return make_error("no tracker data folder to write into");
  if (path->has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
  }
  const SaveResult saved = save_json_text(*path, api_prefs_text(prefs));
  if (!saved) {
    const SaveFailure& f = saved.error();
    return make_error((f.stage == SaveStage::write ? "could not write the token file: "
                                                   : "could not replace the token file: ") +
                      f.description);
  }
  return ok();
}

}  // namespace qm::account
