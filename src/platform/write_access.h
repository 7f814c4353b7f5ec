#pragma once
// Opening a game folder up for the user who asked for it: read and write on
// the folder and everything in it, inherited by what is created in it later.
// Run by the elevated helper of the setup.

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

// Grants the invoking user (the one who asked for the elevation, else the
// running user) read and write access on `folder` and below, with
// inheritance; links inside are not followed. On Windows the grant goes to
// the built-in Users group with modify rights, since the elevated helper may
// run as another account than the one who asked. Fails with
// "{tool} could not start: {error}" or "{tool} failed: {output}".
Status grant_user_write(const std::filesystem::path& folder, const AccessTool& tool);

}  // namespace qm::platform
