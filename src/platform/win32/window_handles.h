#pragma once
// Native window handles as the platform interfaces carry them.

#include <windows.h>

#include <cstdint>

#include "platform/game_window.h"

namespace qm::platform::win32 {

inline HWND hwnd(NativeWindow window) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

inline NativeWindow native(HWND window) {
  return static_cast<NativeWindow>(reinterpret_cast<uintptr_t>(window));
}

}  // namespace qm::platform::win32
