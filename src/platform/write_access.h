#pragma once
// Opening a game folder up for the user who asked for it: read and write on
// the folder and everything in it, inherited by what is created in it later.
// Run by the elevated helper of the setup.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace qm::platform {

// The tool that changes the access rights, by absolute path, and the name
// its messages use.
struct AccessTool {
  std::filesystem::path program;
  std::string name;
};

// On Linux setfacl from the acl package, on Windows icacls from the system
// folder.
AccessTool default_access_tool();

// A folder opened once by its name. Its tests and the grant below all act on
// the folder that was opened, whatever is done afterwards to its name or to
// a link on its way.
class OpenFolder {
 public:
  // Fails with the system's description.
  static Result<OpenFolder> open(const std::filesystem::path& folder);
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // Where it stood when it was opened, every link resolved.
  const std::filesystem::path& resolved() const { return m_resolved; }
  // Whether it is a folder.
  bool is_folder() const;
  // Whether it holds a regular file of that name (a link does not count).
  bool holds_file(const std::string& name) const;
 private:
  friend Status grant_user_write(const OpenFolder& folder, const AccessTool& tool);
  OpenFolder(std::intptr_t handle, std::filesystem::path resolved)
      : m_handle(handle), m_resolved(std::move(resolved)) {}
  std::intptr_t m_handle;  // a descriptor or a Windows handle, -1 when none
  std::filesystem::path m_resolved;
};

// Grants the invoking user (the one who asked for the elevation, else the
// running user) read and write access on the open folder and below, with
// inheritance; links inside are not followed. On Windows the grant goes to
// the built-in Users group with modify rights, since the elevated helper may
// run as another account than the one who asked. Fails with
// "{tool} could not start: {error}" or "{tool} failed: {output}".
Status grant_user_write(const OpenFolder& folder, const AccessTool& tool);

}  // namespace qm::platform
