#include "platform/write_access.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "platform/child_process.h"

namespace qm::platform {
namespace {

// pkexec names the user who asked in PKEXEC_UID; without it, the running user.
uid_t invoking_user() {
  if (const char* v = std::getenv("PKEXEC_UID"); v != nullptr && *v != '\0') {
    unsigned long uid = 0;
    const std::string_view text(v);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (ec == std::errc() && end == text.data() + text.size()) return static_cast<uid_t>(uid);
  }
  return getuid();
}

}  // namespace

AccessTool default_access_tool() { return {"/usr/bin/setfacl", "setfacl"}; }

Status grant_user_write(const std::filesystem::path& folder, const AccessTool& tool) {
  const std::string user = "u:" + std::to_string(invoking_user()) + ":rwX";
  // -R recurses, -P walks the tree physically (links are not followed);
  // the default entry makes new files and folders inherit the grant.
  Result<ChildOutput> run =
      run_captured(tool.program, {"-R", "-P", "-m", user + ",d:" + user, "--", folder.string()});
  if (!run) return make_error(tool.name + " could not start: " + run.message());
  if (run->exit_code == 0) return ok();
  std::string output(trim_unicode(to_utf8_lossy(run->out)));
  // The tool reports its errors on the error stream; use it when the
  // standard output says nothing.
  if (output.empty()) output = std::string(trim_unicode(to_utf8_lossy(run->err)));
  return make_error(tool.name + " failed: " + output);
}

}  // namespace qm::platform
