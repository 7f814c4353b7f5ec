#include "common/platform_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// The Windows build says what Windows does, word for word; the Linux build says
// what happens there and never names Windows or its calls.
TEST(PlatformTexts, EachPlatformNamesWhatItDoes) {
  struct Row {
    std::string_view PlatformTexts::*field;
    const char* on_windows;
    const char* on_linux;
  };
  const Row rows[] = {
      {&PlatformTexts::name, "windows", "linux"},
      {&PlatformTexts::startup_add_failed, "Windows would not add the start-up entry.",
       "The desktop's start-up entry could not be written."},
      {&PlatformTexts::permission_asking,
       "is read-only for your account \u2014 asking Windows for permission\u2026",
       "is read-only for your account \u2014 asking the system for permission\u2026"},
      {&PlatformTexts::permission_refused,
       "Windows did not allow the permission prompt, so the game folder stays read-only.",
       "The system's permission prompt was refused or could not be shown, so the game folder "
       "stays read-only."},
      {&PlatformTexts::launch_refused, "Steam refused the launch (ShellExecute returned {code}).",
       "Steam refused the launch (xdg-open ended with exit status {code})."},
      {&PlatformTexts::launch_unstarted, "Windows could not hand the launch to Steam: {error}",
       "The launch could not be handed to Steam: xdg-open could not be started: {error}"},
      {&PlatformTexts::payload_missing,
       "The plugin files are missing next to the executable (plugin\\).",
       "The plugin files are missing next to the executable (plugin/)."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kWindowsTexts.*row.field, row.on_windows);
    EXPECT_EQ(kLinuxTexts.*row.field, row.on_linux);
    const std::string_view linux_text = kLinuxTexts.*row.field;
    for (const char* word : {"Windows", "ShellExecute", "registry", "UAC"}) {
      EXPECT_EQ(linux_text.find(word), std::string_view::npos) << linux_text;
    }
  }
#ifdef _WIN32
  EXPECT_EQ(&platform_texts(), &kWindowsTexts);
#else
  EXPECT_EQ(&platform_texts(), &kLinuxTexts);
#endif
}

TEST(PlatformTexts, TheLaunchRefusalCarriesItsCode) {
  EXPECT_EQ(launch_refused_text(kWindowsTexts, 2),
            "Steam refused the launch (ShellExecute returned 2).");
  EXPECT_EQ(launch_refused_text(kLinuxTexts, 3),
            "Steam refused the launch (xdg-open ended with exit status 3).");
  EXPECT_EQ(launch_refused_text(kLinuxTexts, -1),
            "Steam refused the launch (xdg-open ended with exit status -1).");
  EXPECT_EQ(launch_unstarted_text(kLinuxTexts, "Permission denied (os error 13)"),
            "The launch could not be handed to Steam: xdg-open could not be started: Permission "
            "denied (os error 13)");
}

}  // namespace
}  // namespace qm
