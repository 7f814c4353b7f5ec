#include "files/json_save.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "common/os_error.h"
#include "platform/safe_files.h"

namespace qm {
namespace {

// One mutex per target path, kept for the life of the process (settings files
// are few).
std::mutex& turn_for(const std::filesystem::path& target) {
  static std::mutex registry_lock;
  static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> turns;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(target, ec);
  if (ec) key = target;
  key = key.lexically_normal();
  std::lock_guard<std::mutex> guard(registry_lock);
  auto& slot = turns[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

SaveResult write_and_rename_in_turn(const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path tmp = json_tmp_sibling(target);
  // A link or another hard link planted at the temporary name is replaced,
  // never written through.
  if (Status written = platform::write_fresh_file_no_follow(tmp, text); !written) {
    return SaveFailure{SaveStage::write, written.error().message};
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return SaveFailure{SaveStage::replace, os_error_text(ec)};
  return {};
}

// The temporary name is shared by every save of the file, in this process
// and in others: the folder's save turn keeps two of them from using it at
// once, so the file always holds the text of the save that last reported
// success.
SaveResult write_and_rename(const std::filesystem::path& target, std::string_view text) {
  SaveResult result;
  platform::with_folder_save_turn(target.parent_path(),
                                  [&] { result = write_and_rename_in_turn(target, text); });
  return result;
}

}  // namespace

std::filesystem::path json_tmp_sibling(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension(".json.tmp");
  return tmp;
}

SaveResult save_json_text(const std::filesystem::path& target, std::string_view text) {
  std::lock_guard<std::mutex> turn(turn_for(target));
  return write_and_rename(target, text);
}

SaveResult save_json_with(const std::filesystem::path& target,
                          const std::function<std::string()>& make_text) {
  std::lock_guard<std::mutex> turn(turn_for(target));
  const std::string text = make_text();
  return write_and_rename(target, text);
}

}  // namespace qm
