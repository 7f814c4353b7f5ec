#pragma once
// Downloaded programs: a private folder to keep them in, and starting one from
// the very file that was checked.
//
// A program is opened once without following a link at its name; the caller
// reads (and checks) it through that open file and then starts it from the
// same open file, so a file swapped in at the name after the check is never
// run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm::platform {

// `parent` joined with `name`: created with owner-only access when missing;
// refused when it is a link, not a folder, or owned by another user. Fails
// with the system's error description.
Result<std::filesystem::path> private_folder(const std::filesystem::path& parent,
                                             const std::string& name);

class OpenProgram {
 public:
  OpenProgram() = default;
  ~OpenProgram();
  OpenProgram(OpenProgram&& other) noexcept;
  OpenProgram& operator=(OpenProgram&& other) noexcept;
  OpenProgram(const OpenProgram&) = delete;
  OpenProgram& operator=(const OpenProgram&) = delete;

  bool is_open() const { return m_handle >= 0; }
  uint64_t size() const { return m_size; }
  const std::filesystem::path& path() const { return m_path; }

  // Hands the whole content, from its start, to `sink` in pieces. Fails with
  // the system's error description.
  Status read_all(const std::function<void(std::string_view)>& sink) const;

 private:
  friend Result<OpenProgram> open_program_file(const std::filesystem::path& path);
  friend Status start_program(const OpenProgram& program, const std::vector<std::string>& args,
                              const std::string& raw_tail);
  intptr_t m_handle = -1;  // a descriptor on Linux, a handle on Windows
  uint64_t m_size = 0;
  std::filesystem::path m_path;
};

// Opens a regular file for reading without following a link at its name.
Result<OpenProgram> open_program_file(const std::filesystem::path& path);

// Starts the open program as a new process with these arguments; it is
// neither waited for nor watched. `raw_tail`, when given, ends the command
// line as it is, unquoted (an installer reads its folder option that way; on
// Linux it is one more argument). Fails with the system's description of why
// it could not start (a file that is no program for this system included).
Status start_program(const OpenProgram& program, const std::vector<std::string>& args,
                     const std::string& raw_tail = {});

}  // namespace qm::platform
