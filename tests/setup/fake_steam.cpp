// A stand-in for Steam as the shell's "steam:" handler, for the setup's
// whole-program test under Wine (registered only in the test run's own Wine
// prefix). Given the game's launch address, it appends the address to the
// file that QM_FAKE_STEAM_LOG names and starts the program that
// QM_FAKE_STEAM_GAME names in that program's folder, as Steam starts the
// game; then it ends. Any other address is refused with exit code 3.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), length));
  return value;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || std::wstring(argv[1]) != L"steam://rungameid/7315062") return 3;
  if (const std::wstring log = env(L"QM_FAKE_STEAM_LOG"); !log.empty()) {
    if (FILE* out = _wfopen(log.c_str(), L"ab")) {
      std::fputs("steam://rungameid/7315062\n", out);
      std::fclose(out);
    }
  }
  const std::filesystem::path game = env(L"QM_FAKE_STEAM_GAME");
  if (game.empty()) return 4;
  std::wstring command_line = L"\"" + game.wstring() + L"\"";
  const std::wstring folder = game.parent_path().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(game.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process)) {
    return 5;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
