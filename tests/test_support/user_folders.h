#pragma once
// The user's folders and settings as the program sees them, pointed into a
// test's own folder, so that a test of what the program keeps there (the
// setup's files, the update folder) never touches the user's own: the local application data folder is `base`/"data" (so
// the data folder is `base`/"data/Quillmark") and the per-session runtime
// folder `base`/"run".
//
// On Linux these are the XDG variables. On Windows the data folder is the
// shell's known folder, which the process reads from the registry: for the
// test's life the process's user root (HKEY_CURRENT_USER) is mapped to a key
// of the test's own, made under a scratch key, in which the local
// application data folder names `base`/"data". So the user's Steam key read
// here is the test's too, and nothing of the user's is read or written. (The
// machine's root stays: the system's certificate checks read it.) ok() is
// false when the shell did not take the test's folder; the test then stops
// before it touches anything.

#include <filesystem>
#include <string>

#include "test_support/env.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <random>

#include "platform/known_folders.h"
#endif

namespace qm::test {

class UserFolders {
 public:
  explicit UserFolders(const std::filesystem::path& base) : m_data(base / "data") {
    std::filesystem::create_directories(m_data);
    std::filesystem::create_directories(base / "run");
#ifdef _WIN32
    std::random_device random;
    m_scratch = L"Software\\Quillmark tests\\user-folders-" +
                std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random());
    HKEY user = create(HKEY_CURRENT_USER, m_scratch + L"\\user");
    if (user == nullptr) return;
    m_mapped = RegOverridePredefKey(HKEY_CURRENT_USER, user) == ERROR_SUCCESS;
    RegCloseKey(user);
    if (!m_mapped) return;
    // From here on HKEY_CURRENT_USER is the test's own key.
    set_expand_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                     L"Local AppData", m_data.wstring());
    const auto local = platform::local_app_data();
    m_ok = local && std::filesystem::equivalent(*local, m_data);
#else
    set_env("XDG_DATA_HOME", m_data.string());
    set_env("XDG_RUNTIME_DIR", (base / "run").string());
    m_ok = true;
#endif
  }

  ~UserFolders() {
#ifdef _WIN32
    if (m_mapped) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (!m_scratch.empty()) {
      RegDeleteTreeW(HKEY_CURRENT_USER, m_scratch.c_str());
      // The tests' common key goes with the last test's own (while another
      // test's key is in it, it cannot be deleted and stays).
      RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quillmark tests");
    }
#endif
  }
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;

  bool ok() const { return m_ok; }

  // From here on the user has no local application data folder.
  void remove_data_home() const {
#ifdef _WIN32
    // The shell answers nothing for a known folder that does not exist.
    set_expand_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                     L"Local AppData", (m_data.parent_path() / "no-such-folder").wstring());
#else
    unset_env("XDG_DATA_HOME");
    unset_env("HOME");
#endif
  }
  // The local application data folder.
  const std::filesystem::path& data_home() const { return m_data; }

#ifdef _WIN32
  // A string value in the test's own user registry.
  void set_user_value(const std::wstring& subkey, const std::wstring& name,
                      const std::wstring& value) const {
    HKEY key = create(HKEY_CURRENT_USER, subkey);
    if (key == nullptr) return;
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
#endif

 private:
#ifdef _WIN32
  static void set_expand_value(const std::wstring& subkey, const std::wstring& name,
                               const std::wstring& value) {
    HKEY key = create(HKEY_CURRENT_USER, subkey);
    if (key == nullptr) return;
    RegSetValueExW(key, name.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  static HKEY create(HKEY root, const std::wstring& subkey) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return nullptr;
    }
    return key;
  }

  std::wstring m_scratch;
  bool m_mapped = false;
#endif
  std::filesystem::path m_data;
  bool m_ok = false;
};

}  // namespace qm::test

namespace qm::test {

// Why a test stops when UserFolders::ok() is false.
inline constexpr const char* kUserFoldersNotMapped =
    "the shell did not take the test's own local application data folder; nothing of the "
    "user's is touched";

}  // namespace qm::test
