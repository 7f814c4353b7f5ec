#include "platform/write_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "common/text.h"
#include "common/os_error.h"
#include "platform/child_process.h"
#include "platform/linux/unique_fd.h"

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

Result<OpenFolder> OpenFolder::open(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return make_error(os_error_text(errno));
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::read_symlink(self, ec);
  if (ec) return make_error(os_error_text(ec));
  const int raw = fd.get();
  (void)fd.release();
  return OpenFolder(raw, std::move(resolved));
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_handle(other.m_handle), m_resolved(std::move(other.m_resolved)) {
  other.m_handle = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = other.m_handle;
    m_resolved = std::move(other.m_resolved);
    other.m_handle = -1;
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

bool OpenFolder::is_folder() const {
  struct stat st {};
  return ::fstat(static_cast<int>(m_handle), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OpenFolder::holds_file(const std::string& name) const {
  struct stat st {};
  return ::fstatat(static_cast<int>(m_handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

Status grant_user_write(const OpenFolder& folder, const AccessTool& tool) {
  const std::string user = "u:" + std::to_string(invoking_user()) + ":rwX";
  // The tool is handed the open folder itself: this process's descriptor,
  // reached through /proc, leads to the folder that was opened and checked
  // whatever its name leads to by now.
  const std::string held = "/proc/" + std::to_string(getpid()) + "/fd/" +
                           std::to_string(folder.m_handle) + "/.";
  // -R recurses, -P walks the tree physically (links are not followed);
  // the default entry makes new files and folders inherit the grant.
  Result<ChildOutput> run =
      run_captured(tool.program, {"-R", "-P", "-m", user + ",d:" + user, "--", held});
  if (!run) return make_error(tool.name + " could not start: " + run.message());
  if (run->exit_code == 0) return ok();
  std::string output(trim_unicode(to_utf8_lossy(run->out)));
  // The tool reports its errors on the error stream; use it when the
  // standard output says nothing.
  if (output.empty()) output = std::string(trim_unicode(to_utf8_lossy(run->err)));
  // Its messages name the folder as it was given; they name it by its path.
  const std::string shown = folder.resolved().string();
  for (size_t at = output.find(held); at != std::string::npos;
       at = output.find(held, at + shown.size())) {
    output.replace(at, held.size(), shown);
  }
  return make_error(tool.name + " failed: " + output);
}

}  // namespace qm::platform
