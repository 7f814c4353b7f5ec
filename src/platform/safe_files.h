#pragma once
// Reading and replacing whole files without following a link at the final
// name. A replacement goes to a fresh temporary sibling (created exclusively,
// never through an existing name), is flushed to disk and is then renamed
// over the target, so a reader sees the old file or the new one and a link
// planted at the target name is replaced, not written through.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file_identity.h"

namespace qm::platform {

enum class FileAccess {
  standard,       // the user's usual new-file permissions
  owner_only,     // only the owner may read or write it
  keep_existing,  // the permissions of the regular file being replaced;
                  // standard when there is none
};

// The whole content of a regular file, read without following a link at its
// name. Fails with the system's error description (a link, a folder and a
// missing file all fail), or when the file holds more than `max_bytes`.
Result<std::string> read_file_no_follow(const std::filesystem::path& path, size_t max_bytes);

// The room a whole read leaves in its string past the file's bytes (its
// capacity), enough for a parser that reads ahead to take the text in place.
inline constexpr size_t kReadRoomBytes = 64;

// How a whole read fails past its ceiling of `max_bytes`.
inline std::string too_large_text(size_t max_bytes) {
  return "The file is larger than " + std::to_string(max_bytes) + " bytes.";
}

// The same for a file that others may have made a link: a link at the name is
// followed, but what it ends at must be a regular file (a folder, a device or
// a pipe fails without blocking), and the read stops past `max_bytes`.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes);

// A regular file held open for reading pieces of it, on the conditions of
// read_regular_file: a link at the name is followed, but what it ends at must
// be a regular file (a folder, a device or a pipe fails without blocking).
// Every piece comes from the one file opened, whatever stands at the name
// afterwards.
class RegularFileReader {
 public:
  static Result<RegularFileReader> open(const std::filesystem::path& path);
  RegularFileReader(RegularFileReader&& other) noexcept;
  RegularFileReader& operator=(RegularFileReader&& other) noexcept;
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;
  ~RegularFileReader();

  // The open file's identity, with its size when it was opened.
  const FileIdentity& identity() const { return m_identity; }
  // Up to `max_bytes` from `offset`: fewer at the end of the file, none past it.
  Result<std::string> read_at(uint64_t offset, size_t max_bytes) const;

 private:
  RegularFileReader(std::intptr_t native, FileIdentity identity)
      : m_native(native), m_identity(identity) {}
  void close();

  std::intptr_t m_native;  // the system's handle of the open file
  FileIdentity m_identity;
};

// Replaces (or creates) `target` with `bytes` through a temporary sibling and
// a rename. The parent folder must exist. Fails with the system's error
// description; the target is then unchanged and no temporary file is left.
// The file at the name is replaced, so other hard links to it keep the old
// content.
Status replace_file_no_follow(const std::filesystem::path& target, std::string_view bytes,
                              FileAccess access = FileAccess::standard);

// Writes `bytes` to a fresh file at `path`: whatever stands at the name (a
// file, or a link, which is removed and not followed) is replaced by a new
// file created exclusively, so neither a link nor another hard link at the
// name is written through. The content is flushed to disk. On a failure the
// system's error description is returned and a partly written file may stay.
Status write_fresh_file_no_follow(const std::filesystem::path& path, std::string_view bytes,
                                  FileAccess access = FileAccess::standard);

// Runs `work` while this process holds the turn to replace files in
// `folder`: every other holder of that folder's turn, in this process or in
// any other, waits until `work` returns. The system gives the turn back when
// a holder's process ends, however it ends. Where the folder cannot be
// opened (the work then meets the same trouble and reports it) or the system
// keeps no such turns, `work` runs without one.
void with_folder_save_turn(const std::filesystem::path& folder,
                           const std::function<void()>& work);

}  // namespace qm::platform
