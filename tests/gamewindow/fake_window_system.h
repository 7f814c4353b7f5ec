#pragma once
// A window system of made-up windows for the game-window search and its
// tracker, counting the readings taken of it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_window.h"

namespace qm::test {

using platform::NativeWindow;
using platform::ScreenRect;
using platform::TopLevelInfo;

struct FakeWindow {
  TopLevelInfo info;
  std::optional<ScreenRect> client;
  std::optional<ScreenRect> work = ScreenRect{0, 0, 1920, 1040};
};

class FakeSystem : public platform::GameWindowSystem {
 public:
  std::vector<NativeWindow> order;  // frontmost first
  std::map<NativeWindow, FakeWindow> windows;
  std::map<uint32_t, std::string> images;
  std::optional<NativeWindow> front;

  void add(NativeWindow id, FakeWindow w) {
    order.push_back(id);
    windows[id] = std::move(w);
  }
  // Readings taken so far.
  mutable int readings = 0;

  std::vector<NativeWindow> top_level_windows() const override {
    ++readings;
    return order;
  }
  std::optional<TopLevelInfo> window_info(NativeWindow w) const override {
    ++readings;
    auto it = windows.find(w);
    if (it == windows.end()) return std::nullopt;
    return it->second.info;
  }
  std::optional<std::filesystem::path> process_image_path(uint32_t pid) const override {
    ++readings;
    auto it = images.find(pid);
    if (it == images.end()) return std::nullopt;
    return std::filesystem::path(it->second);
  }
  std::optional<ScreenRect> client_rect_on_screen(NativeWindow w) const override {
    ++readings;
    auto it = windows.find(w);
    if (it == windows.end()) return std::nullopt;
    return it->second.client;
  }
  std::optional<ScreenRect> work_area_of(NativeWindow w) const override {
    ++readings;
    auto it = windows.find(w);
    if (it == windows.end()) return std::nullopt;
    return it->second.work;
  }
  std::optional<NativeWindow> foreground_root() const override {
    ++readings;
    return front;
  }
  bool request_close(NativeWindow) const override { return true; }
};

inline FakeWindow game(uint32_t pid, ScreenRect client) {
  FakeWindow w;
  w.info = TopLevelInfo{true, false, false, "UnityWndClass", pid};
  w.client = client;
  return w;
}

}  // namespace qm::test
