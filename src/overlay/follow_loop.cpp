#include "overlay/follow_loop.h"

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/overlay_zorder.h"

namespace qm::overlay {

OverlayWants overlay_wants(bool game_found, bool forced, const LiveReading& live) {
  OverlayWants w;
  w.sheets = forced || (game_found && live.live);
  w.badge = !forced && game_found && !live.live && (live.screen == 0 || live.screen == 1);
  return w;
}

bool geometry_changed(GameWindow& last, const GameWindow& reading, bool sheets_wanted) {
  if (!sheets_wanted || !reading.found) {
    last.found = false;
    return false;
  }
  const bool changed = !last.found || reading.hwnd != last.hwnd || reading.x != last.x ||
                       reading.y != last.y || reading.width != last.width ||
                       reading.height != last.height || reading.work_x != last.work_x ||
                       reading.work_y != last.work_y || reading.work_width != last.work_width ||
                       reading.work_height != last.work_height;
  last = reading;
  last.found = true;
  return changed;
}

void follow_tick(FollowState& state, OverlayWindowOps& ops, const GameWindow& reading,
                 const LiveReading& live, bool forced) {
  const OverlayWants wants = overlay_wants(reading.found, forced, live);
  const bool changed = geometry_changed(state.last, reading, wants.sheets);
  const std::array<std::string_view, 2> sheets{kLocalLabel, kOpponentLabel};

  bool* shown = state.sheet_shown;
  if (!wants.sheets && (shown[0] || shown[1])) {
    for (auto label : sheets) {
      if (ops.exists(label)) ops.hide(label);
    }
    shown[0] = shown[1] = false;
  } else if (wants.sheets && !state.sheets_shown()) {
    ops.create_sheets(reading);
    // A sheet whose window could not be built is built on a later tick; the
    // layout runs again only when a window came to be, so that one already
    // shown is not laid out anew on every tick.
    bool fresh = false;
    for (size_t i = 0; i < sheets.size(); ++i) fresh = fresh || (!shown[i] && ops.exists(sheets[i]));
    if (fresh) {
      ops.layout_sheets(reading);
      for (size_t i = 0; i < sheets.size(); ++i) {
        if (!shown[i] && ops.exists(sheets[i])) {
          ops.show(sheets[i]);
          shown[i] = true;
        }
      }
    }
  }
  if ((shown[0] || shown[1]) && changed) ops.layout_sheets(reading);

  if (wants.badge && !state.badge_shown) {
    ops.create_badge(reading);
    if (ops.exists(kBadgeLabel)) {
      state.badge_shown = true;
      ops.place_badge(reading, state.badge_size, true);
    }
  } else if (wants.badge) {
    ops.place_badge(reading, state.badge_size, false);
  } else if (state.badge_shown) {
    state.badge_shown = false;
    if (ops.exists(kBadgeLabel)) ops.hide(kBadgeLabel);
  }
}

std::atomic<uint64_t>& last_game_hwnd() {
  static std::atomic<uint64_t> cell{0};
  return cell;
}

void keep_overlays_topmost_tick(OverlayHost& host, KeeperState& state, bool game_in_front,
                                uint64_t game_hwnd) {
  const std::array<std::string_view, 3> labels{kLocalLabel, kOpponentLabel, kBadgeLabel};
  for (size_t i = 0; i < labels.size(); ++i) {
    auto window = host.window(labels[i]);
    if (!window) continue;
    auto handle = window->native_handle();
    if (!handle || *handle == 0) continue;
    if (game_hwnd != 0 && state.owner[i] != game_hwnd) {
      // Marked as the game's own window, the overlay is kept above the game
      // by the window manager: raised with it, never left under it, and
      // below whatever program is raised over the game.
      platform::set_window_owner(*handle, game_hwnd);
      state.owner[i] = game_hwnd;
    }
    const bool shown = platform::window_shown(*handle);
    const bool appeared = shown && !state.shown[i];
    state.shown[i] = shown;
    const bool above = platform::window_kept_above(*handle);
    if (game_in_front) {
      state.restack_due[i] = false;
      if (!above) platform::set_window_kept_above(*handle, true);
    } else if (above) {
      platform::set_window_kept_above(*handle, false);
      state.restack_due[i] = true;
    } else if (state.restack_due[i] || appeared) {
      // Shown while another program is in front, the window system may have
      // put it on top; dropped a tick ago, it may stand anywhere in its layer.
      state.restack_due[i] = false;
      if (game_hwnd != 0 && shown) platform::restack_just_above(*handle, game_hwnd);
    }
  }
}

namespace {

void overlay_topmost_worker(std::shared_ptr<ShellOverlayHost> host) {
  KeeperState state;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const bool front = game_is_foreground();
    keep_overlays_topmost_tick(*host, state, front,
                               last_game_hwnd().load(std::memory_order_relaxed));
  }
}

void overlay_follow_worker(std::shared_ptr<ShellOverlayHost> host, FollowInputs inputs) {
  ShellOverlayWindows ops(*host, inputs.version);
  const GameWindow first = host->game_window();
  last_game_hwnd().store(first.found ? first.hwnd : 0, std::memory_order_relaxed);
  ops.create_sheets(first);
  ops.create_badge(first);
  FollowState state;
  state.last = first;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const GameWindow reading = host->game_window();
    last_game_hwnd().store(reading.found ? reading.hwnd : 0, std::memory_order_relaxed);
    const LiveReading live = inputs.live ? inputs.live() : LiveReading{};
    const bool forced = inputs.forced ? inputs.forced() : false;
    follow_tick(state, ops, reading, live, forced);
  }
}

}  // namespace

void start_overlay_threads(std::shared_ptr<ShellOverlayHost> host, FollowInputs inputs) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::thread(overlay_topmost_worker, host).detach();
    std::thread(overlay_follow_worker, host, std::move(inputs)).detach();
  });
}

}  // namespace qm::overlay
