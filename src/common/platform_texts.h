#pragma once
// The sentences that name what the operating system does for the program: the
// sign-in start-up entry, the permission prompt of the setup and the program
// that opens the game's launch address. Each platform has one table of them;
// `platform_texts` is the table of the platform this build is for. The pages
// have the same table for their own texts and pick theirs by `name`.

#include <string>
#include <string_view>

namespace qm {

struct PlatformTexts {
  // The key the pages know the platform by: "windows" or "linux".
  std::string_view name;
  // `set_autostart` when the entry could not be added.
  std::string_view startup_add_failed;
  // The setup's line for a read-only game folder, after "{folder} ".
  std::string_view permission_asking;
  // The setup's failure when the permission prompt could not be shown or was
  // refused.
  std::string_view permission_refused;
  // The game launch's failure; "{code}" stands for the opener's result.
  std::string_view launch_refused;
  // The game launch's failure when the opener could not be started at all;
  // "{error}" stands for the system's reason.
  std::string_view launch_unstarted;
  // The setup's failure when the plugin's files are not beside the executable.
  std::string_view payload_missing;
};

extern const PlatformTexts kWindowsTexts;
extern const PlatformTexts kLinuxTexts;

// This build's table.
const PlatformTexts& platform_texts();

// `launch_refused` with its code filled in.
std::string launch_refused_text(const PlatformTexts& texts, long long code);
// `launch_unstarted` with the system's reason.
std::string launch_unstarted_text(const PlatformTexts& texts, std::string_view error);

}  // namespace qm
