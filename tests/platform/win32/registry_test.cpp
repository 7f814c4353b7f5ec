// Registry reads and the start-up entry against Wine's (or Windows') own
// registry: the tests write the values they read and remove them after.

#include <gtest/gtest.h>

#include <windows.h>

#include "autostart/autostart.h"
#include "common/path_text.h"
#include "platform/startup_entry.h"
#include "platform/steam_locations.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace qm::platform {
namespace {

// A registry key made for one test and deleted with everything in it after.
class ScratchKey {
 public:
  ScratchKey(HKEY root, const wchar_t* path) : m_root(root), m_path(path) {
    RegDeleteTreeW(m_root, m_path.c_str());
    HKEY key = nullptr;
    m_made = RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr) == ERROR_SUCCESS;
    if (m_made) RegCloseKey(key);
  }
  ~ScratchKey() { RegDeleteTreeW(m_root, m_path.c_str()); }
  bool made() const { return m_made; }

  void set(const wchar_t* name, const std::wstring& value) const {
    RegSetKeyValueW(m_root, m_path.c_str(), name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void remove(const wchar_t* name) const { RegDeleteKeyValueW(m_root, m_path.c_str(), name); }
  // The string value, or nothing.
  std::optional<std::wstring> get(const wchar_t* name) const {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (RegGetValueW(m_root, m_path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(buffer, size / sizeof(wchar_t) - 1);
  }

 private:
  HKEY m_root;
  std::wstring m_path;
  bool m_made = false;
};

TEST(SteamRegistryWin32, UserAndMachineValuesAreReadAfresh) {
  ScratchKey user(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
  ScratchKey machine(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam");
  ASSERT_TRUE(user.made());
  ASSERT_TRUE(machine.made());
  user.remove(L"SteamPath");
  machine.remove(L"InstallPath");
  EXPECT_EQ(steam_user_path(), std::nullopt);
  EXPECT_EQ(steam_machine_install_path(), std::nullopt);

  user.set(L"SteamPath", L"c:/program files (x86)/steam");
  machine.set(L"InstallPath", L"C:\\Spiele\\St\x00E9\x0061m");
  EXPECT_EQ(steam_user_path(), "c:/program files (x86)/steam");
  EXPECT_EQ(steam_machine_install_path(), "C:\\Spiele\\St\xC3\xA9" "am");

  // An empty value is an answer; a value of another type is none.
  user.set(L"SteamPath", L"");
  EXPECT_EQ(steam_user_path(), "");
  const DWORD number = 7;
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath", REG_DWORD, &number,
                  sizeof number);
  EXPECT_EQ(steam_user_path(), std::nullopt);
  // The longest value read is 1023 units; a longer one does not fit.
  user.set(L"SteamPath", std::wstring(1023, L's'));
  EXPECT_EQ(steam_user_path(), std::string(1023, 's'));
  user.set(L"SteamPath", std::wstring(1024, L's'));
  EXPECT_EQ(steam_user_path(), std::nullopt);
}

// The autostart switch with the real `reg` program, on a key of the test's own.
TEST(StartupEntryWin32, SwitchOnAndOffThroughReg) {
  ScratchKey run(HKEY_CURRENT_USER, L"Software\\QuillmarkTest\\Run");
  ASSERT_TRUE(run.made());
  run.set(L"CorvaneDeckTracker", L"\"C:\\old\\tracker.exe\"");
  test::TempDir dir;
  const std::filesystem::path exe = std::filesystem::path(L"C:\\Program Files\\Quill mark") / "Quillmark.exe";

  autostart::StartupOps ops = autostart::system_startup_ops();
  const std::string marker = path_raw_text(dir.path() / "autostart-off");
  ops.env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "QUILLMARK_AUTOSTART_KEY") return std::string(" HKCU\\Software\\QuillmarkTest\\Run ");
    if (std::string(name) == "QUILLMARK_AUTOSTART_MARKER") return marker;
    return std::nullopt;
  };
  ops.executable_path = [&] { return std::optional<std::filesystem::path>(exe); };

  EXPECT_FALSE(autostart::autostart_entry_present(ops));
  test::write_file(marker, "off");
  ASSERT_TRUE(autostart::write_autostart_entry(ops, true));
  EXPECT_EQ(run.get(L"Quillmark"), L"\"C:\\Program Files\\Quill mark\\Quillmark.exe\"");
  EXPECT_EQ(run.get(L"CorvaneDeckTracker"), std::nullopt) << "the legacy value goes at the first switch";
  EXPECT_TRUE(autostart::autostart_entry_present(ops));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Switching on again overwrites the value.
  ASSERT_TRUE(autostart::write_autostart_entry(ops, true));
  EXPECT_TRUE(autostart::autostart_entry_present(ops));

  ASSERT_TRUE(autostart::write_autostart_entry(ops, false));
  EXPECT_EQ(run.get(L"Quillmark"), std::nullopt);
  EXPECT_FALSE(autostart::autostart_entry_present(ops));
  EXPECT_EQ(test::read_file(marker), "off");
  // Off while already off still succeeds.
  EXPECT_TRUE(autostart::write_autostart_entry(ops, false));

  // A key reg cannot write under is a failed add.
  EXPECT_FALSE(add_startup_entry("HKXX\\Nowhere", exe));
  EXPECT_FALSE(startup_entry_present("HKCU\\Software\\QuillmarkTest\\Missing"));
  EXPECT_EQ(default_startup_key(), "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

}  // namespace
}  // namespace qm::platform
