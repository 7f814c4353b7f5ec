// A desktop (GUI) program that prints the way the command-line modes do:
// joins its parent's console when its output leads nowhere, then writes a
// line. Exit code 0 when the line was written, 3 when there was no console to
// join and nowhere else to write, 4 when writing failed.

#include <windows.h>

#include <cstdio>

#include "platform/console.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool had_output = before != nullptr && before != INVALID_HANDLE_VALUE &&
                          GetFileType(before) != FILE_TYPE_UNKNOWN;
  qm::platform::attach_parent_console();
  if (!had_output && GetConsoleWindow() == nullptr && GetConsoleCP() == 0) return 3;
  if (std::fputs("[setup] done\n", stdout) < 0 || std::fflush(stdout) != 0) return 4;
  return 0;
}
