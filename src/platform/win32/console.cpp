// AttachConsole(ATTACH_PARENT_PROCESS) for a desktop program started from a
// terminal, with the C runtime's streams bound to the console afterwards;
// streams that already lead somewhere are left alone. Either way the streams
// write their bytes unchanged, so a line ends in a bare line feed as on every
// other system.

#include "platform/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace qm::platform {
namespace {

bool leads_somewhere(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void binary(FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor >= 0) (void)_setmode(descriptor, _O_BINARY);
}

}  // namespace

void attach_parent_console() {
  const bool out = leads_somewhere(STD_OUTPUT_HANDLE);
  const bool err = leads_somewhere(STD_ERROR_HANDLE);
  if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    FILE* stream = nullptr;
    if (!out) (void)freopen_s(&stream, "CONOUT$", "w", stdout);
    if (!err) (void)freopen_s(&stream, "CONOUT$", "w", stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  binary(stdout);
  binary(stderr);
}

}  // namespace qm::platform
