#include "upload/sent_map.h"

#include <system_error>

#include "common/json_reader.h"
#include "files/json_save.h"
#include "common/os_error.h"
#include "common/text.h"
#include "platform/safe_files.h"

namespace qm::upload {

std::filesystem::path sent_map_path(const std::filesystem::path& data_folder) {
  return data_folder / "sync" / "sent.json";
}

std::filesystem::path damaged_sent_map_path(const std::filesystem::path& data_folder) {
  return data_folder / "sync" / "sent.json.bad";
}

std::string sent_map_text(const SentMap& map) {
  std::string out = "{\n";
  bool first = true;
  for (const auto& [name, word] : map) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    out += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ": ";
    out += Json(word).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += first ? "}" : "\n}";
  return out;
}

Result<SentMap> parse_sent_map(std::string_view text) {
  if (!is_valid_utf8(text)) return make_error("it is not UTF-8 text");
  auto parsed = parse_json_strict(text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return make_error("it does not hold a JSON object");
  SentMap map;
  for (const auto& [name, word] : parsed->items()) {
    if (!word.is_string()) return make_error("the value of " + Json(name).dump() + " is not a string");
    map.emplace(name, word.get<std::string>());
  }
  return map;
}

SentMapLoad load_sent_map(const std::filesystem::path& path) {
  using Kind = SentMapLoad::Kind;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {Kind::loaded, {}, {}};
  auto bytes = platform::read_file_no_follow(path, kSentMapMaxBytes);
  if (!bytes) return {Kind::unreadable, {}, bytes.message()};
  auto map = parse_sent_map(*bytes);
  if (!map) return {Kind::damaged, {}, map.message()};
  return {Kind::loaded, std::move(*map), {}};
}

Status save_sent_map(const std::filesystem::path& path, const SentMap& map) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const SaveResult saved = save_json_text(path, sent_map_text(map));
  if (!saved) return make_error(saved.error().description);
  return ok();
}

}  // namespace qm::upload
