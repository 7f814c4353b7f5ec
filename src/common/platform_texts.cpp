#include "common/platform_texts.h"

namespace qm {

// Windows: a value under the user's Run key, the UAC prompt, ShellExecuteW.
const PlatformTexts kWindowsTexts{
    .name = "windows",
    .startup_add_failed = "Windows would not add the start-up entry.",
    .permission_asking = "is read-only for your account \u2014 asking Windows for permission\u2026",
    .permission_refused =
        "Windows did not allow the permission prompt, so the game folder stays read-only.",
    .launch_refused = "Steam refused the launch (ShellExecute returned {code}).",
    .launch_unstarted = "Windows could not hand the launch to Steam: {error}",
    .payload_missing = "The plugin files are missing next to the executable (plugin\\).",
};

// Linux: an autostart entry of the desktop, the system's permission prompt
// (pkexec), the desktop's URL opener (xdg-open) and its exit status.
const PlatformTexts kLinuxTexts{
    .name = "linux",
    .startup_add_failed = "The desktop's start-up entry could not be written.",
    .permission_asking =
        "is read-only for your account \u2014 asking the system for permission\u2026",
    .permission_refused =
        "The system's permission prompt was refused or could not be shown, so the game folder "
        "stays read-only.",
    .launch_refused = "Steam refused the launch (xdg-open ended with exit status {code}).",
    .launch_unstarted = "The launch could not be handed to Steam: xdg-open could not be started: "
                        "{error}",
    .payload_missing = "The plugin files are missing next to the executable (plugin/).",
};

const PlatformTexts& platform_texts() {
#ifdef _WIN32
  return kWindowsTexts;
#else
  return kLinuxTexts;
#endif
}

namespace {

std::string filled(std::string_view pattern, std::string_view mark, std::string_view value) {
  std::string text(pattern);
  if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
  return text;
}

}  // namespace

std::string launch_refused_text(const PlatformTexts& texts, long long code) {
  return filled(texts.launch_refused, "{code}", std::to_string(code));
}

std::string launch_unstarted_text(const PlatformTexts& texts, std::string_view error) {
  return filled(texts.launch_unstarted, "{error}", error);
}

}  // namespace qm
