// The game folder opened up with icacls from the system folder: the built-in
// Users group (by its security identifier, so the name's language does not
// matter) gets modify rights on the folder and everything in it, inherited by
// files and folders made in it later.

#include "platform/write_access.h"

#include "common/text.h"
#include "platform/child_process.h"
#include "platform/win32/wide.h"

namespace qm::platform {

AccessTool default_access_tool() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  std::filesystem::path program = L"C:\\Windows\\System32";
  if (length > 0 && length < MAX_PATH) program = std::wstring(folder, length);
  return {program / L"icacls.exe", "icacls"};
}

Status grant_user_write(const std::filesystem::path& folder, const AccessTool& tool) {
  // Each argument is quoted on its own, so the folder's name is only ever a
  // name; /L acts on a link inside instead of following it.
  Result<ChildOutput> run = run_captured(
      tool.program, {win32::narrow(folder.native()), "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/L"});
  if (!run) return make_error(tool.name + " could not start: " + run.message());
  if (run->exit_code == 0) return ok();
  std::string output(trim_unicode(to_utf8_lossy(run->out)));
  if (output.empty()) output = std::string(trim_unicode(to_utf8_lossy(run->err)));
  return make_error(tool.name + " failed: " + output);
}

}  // namespace qm::platform
