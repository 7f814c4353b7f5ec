#pragma once
// Saving a settings file: the text goes to a sibling whose extension is
// replaced by "json.tmp" (overlay.json -> overlay.json.tmp, prefs.cfg ->
// prefs.json.tmp, a name without an extension gets ".json.tmp"), is flushed
// to disk, and is then renamed over the target. A reader therefore sees the
// old file or the new one, never a part of either.
//
// Saves of one file are serialised, within the process and across processes
// (by the folder's save turn, see platform/safe_files.h): two saves never
// use the temporary sibling at the same time, so a save that reports success
// put its own text in place. With `save_json_with` the text is made while
// the file's turn in this process is held, so the last save to run writes
// the newest state.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

enum class SaveStage { write, replace };

struct SaveFailure {
  SaveStage stage;          // writing the temporary sibling, or renaming it
  std::string description;  // the system's description of the error
};

// Result of a save: nothing on success.
class [[nodiscard]] SaveResult {
 public:
  SaveResult() = default;
  SaveResult(SaveFailure failure) : m_failure(std::move(failure)), m_failed(true) {}  // NOLINT
  explicit operator bool() const { return !m_failed; }
  bool has_value() const { return !m_failed; }
  const SaveFailure& error() const { return m_failure; }

 private:
  SaveFailure m_failure{SaveStage::write, {}};
  bool m_failed = false;
};

std::filesystem::path json_tmp_sibling(const std::filesystem::path& target);

SaveResult save_json_text(const std::filesystem::path& target, std::string_view text);

// `make_text` runs while this file's save turn is held.
SaveResult save_json_with(const std::filesystem::path& target,
                          const std::function<std::string()>& make_text);

}  // namespace qm
