// Registry reads and the start-up entry against Wine's (or Windows') own
// registry, each under a key the test made itself and removes after: the
// user's real Steam and start-up keys are never touched.

#include <gtest/gtest.h>

#include <windows.h>

#include "autostart/autostart.h"
#include "common/path_text.h"
#include "platform/startup_entry.h"
#include "platform/steam_locations.h"
#include "platform/win32/steam_registry.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

// A key of this test's own under HKEY_CURRENT_USER\Software, with a name no
// other test or program uses: made afresh (never one that was there) and
// deleted with everything in it after. Nothing outside it is read or written.
class ScratchKey {
 public:
  ScratchKey() {
    static int counter = 0;
    m_path = L"Software\\QuillmarkTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++);
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                        &disposition) != ERROR_SUCCESS) {
      m_key = nullptr;
      return;
    }
    if (disposition != REG_CREATED_NEW_KEY) {
      RegCloseKey(m_key);
      m_key = nullptr;
    }
  }
  ~ScratchKey() {
    if (m_key == nullptr) return;
    RegCloseKey(m_key);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  bool made() const { return m_key != nullptr; }
  HKEY key() const { return m_key; }
  // The key as `reg` names it.
  std::string reg_name() const { return "HKCU\\" + path_raw_text(std::filesystem::path(m_path)); }

  void set(const wchar_t* sub, const wchar_t* name, const std::wstring& value) const {
    RegSetKeyValueW(m_key, sub, name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void remove(const wchar_t* sub, const wchar_t* name) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_key, sub, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
  // The string value, or nothing.
  std::optional<std::wstring> get(const wchar_t* sub, const wchar_t* name) const {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (RegGetValueW(m_key, sub, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(buffer, size / sizeof(wchar_t) - 1);
  }

 private:
  std::wstring m_path;
  HKEY m_key = nullptr;
};

constexpr const wchar_t* kUserSteam = L"Software\\Valve\\Steam";
constexpr const wchar_t* kMachineSteam = L"SOFTWARE\\WOW6432Node\\Valve\\Steam";

TEST(SteamRegistryWin32, UserAndMachineValuesAreReadAfreshUnderTheRootGiven) {
  ScratchKey root;
  ASSERT_TRUE(root.made());
  EXPECT_EQ(win32::steam_user_path_under(root.key()), std::nullopt);
  EXPECT_EQ(win32::steam_machine_install_path_under(root.key()), std::nullopt);

  root.set(kUserSteam, L"SteamPath", L"c:/program files (x86)/steam");
  root.set(kMachineSteam, L"InstallPath", L"C:\\Spiele\\St\x00E9\x0061m");
  EXPECT_EQ(win32::steam_user_path_under(root.key()), "c:/program files (x86)/steam");
  EXPECT_EQ(win32::steam_machine_install_path_under(root.key()), "C:\\Spiele\\St\xC3\xA9" "am");
  // Each value under its own key only.
  root.remove(kMachineSteam, L"InstallPath");
  root.set(kUserSteam, L"InstallPath", L"C:\\wrong");
  EXPECT_EQ(win32::steam_machine_install_path_under(root.key()), std::nullopt);

  // An empty value is an answer; a value of another type is none.
  root.set(kUserSteam, L"SteamPath", L"");
  EXPECT_EQ(win32::steam_user_path_under(root.key()), "");
  const DWORD number = 7;
  RegSetKeyValueW(root.key(), kUserSteam, L"SteamPath", REG_DWORD, &number, sizeof number);
  EXPECT_EQ(win32::steam_user_path_under(root.key()), std::nullopt);
  // The longest value read is 1023 units; a longer one does not fit.
  root.set(kUserSteam, L"SteamPath", std::wstring(1023, L's'));
  EXPECT_EQ(win32::steam_user_path_under(root.key()), std::string(1023, 's'));
  root.set(kUserSteam, L"SteamPath", std::wstring(1024, L's'));
  EXPECT_EQ(win32::steam_user_path_under(root.key()), std::nullopt);
}

// The autostart switch with the real `reg` program, on a key of the test's own.
TEST(StartupEntryWin32, SwitchOnAndOffThroughReg) {
  ScratchKey run;
  ASSERT_TRUE(run.made());
  run.set(nullptr, L"CorvaneDeckTracker", L"\"C:\\old\\tracker.exe\"");
  const std::string key = run.reg_name();
  test::TempDir dir;
  const std::filesystem::path exe = std::filesystem::path(L"C:\\Program Files\\Quill mark") / "Quillmark.exe";

  autostart::StartupOps ops = autostart::system_startup_ops();
  const std::string marker = path_raw_text(dir.path() / "autostart-off");
  ops.env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "QUILLMARK_AUTOSTART_KEY") return " " + key + " ";
    if (std::string(name) == "QUILLMARK_AUTOSTART_MARKER") return marker;
    return std::nullopt;
  };
  ops.executable_path = [&] { return std::optional<std::filesystem::path>(exe); };

  EXPECT_FALSE(autostart::autostart_entry_present(ops));
  test::write_file(marker, "off");
  ASSERT_TRUE(autostart::write_autostart_entry(ops, true));
  EXPECT_EQ(run.get(nullptr, L"Quillmark"), L"\"C:\\Program Files\\Quill mark\\Quillmark.exe\"");
  EXPECT_EQ(run.get(nullptr, L"CorvaneDeckTracker"), std::nullopt) << "the legacy value goes at the first switch";
  EXPECT_TRUE(autostart::autostart_entry_present(ops));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Switching on again overwrites the value.
  ASSERT_TRUE(autostart::write_autostart_entry(ops, true));
  EXPECT_TRUE(autostart::autostart_entry_present(ops));

  ASSERT_TRUE(autostart::write_autostart_entry(ops, false));
  EXPECT_EQ(run.get(nullptr, L"Quillmark"), std::nullopt);
  EXPECT_FALSE(autostart::autostart_entry_present(ops));
  EXPECT_EQ(test::read_file(marker), "off");
  // Off while already off still succeeds.
  EXPECT_TRUE(autostart::write_autostart_entry(ops, false));

  // A key reg cannot write under is a failed add.
  EXPECT_FALSE(add_startup_entry("HKXX\\Nowhere", exe));
  EXPECT_FALSE(startup_entry_present(key + "\\Missing"));
  EXPECT_EQ(default_startup_key(), "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

}  // namespace
}  // namespace qm::platform
