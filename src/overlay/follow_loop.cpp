#include "overlay/follow_loop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "gamewindow/game_window_tracker.h"
#include "platform/overlay_zorder.h"
#include "platform/worker.h"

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
      state.settle_ticks = kSettleTicks;
      for (size_t i = 0; i < sheets.size(); ++i) {
        if (!shown[i] && ops.exists(sheets[i])) {
          ops.show(sheets[i]);
          shown[i] = true;
        }
      }
    }
  }
  if ((shown[0] || shown[1]) && changed) {
    ops.layout_sheets(reading);
    state.settle_ticks = kSettleTicks;
  } else if ((shown[0] || shown[1]) && state.settle_ticks > 0) {
    // A request taken in out of order (a place for the old size applied
    // after the one for the new size), or a window manager or another
    // program placing the sheet after the layout, leaves it where the game
    // no longer puts it. It is looked at on every tick of the window, also
    // once found in place (it may be moved away later), and laid out again
    // whenever it is found elsewhere; those layouts do not lengthen it.
    --state.settle_ticks;
    if (!ops.sheets_in_place(reading)) ops.put_back_sheets(reading);
  }
  if (!shown[0] && !shown[1]) state.settle_ticks = 0;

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

bool keeper_tick_due(const KeeperState& state, const platform::WindowChanges& changes,
                     bool game_in_front, uint64_t game_hwnd) {
  // Which window is in front matters only while there is a game to be in
  // front of.
  const bool moved = changes.everything || changes.window_list || changes.work_area ||
                     !changes.changed.empty() || !changes.gone.empty() ||
                     (changes.front && game_hwnd != 0);
  if (!state.checked || moved || game_in_front != state.front || game_hwnd != state.game) {
    return true;
  }
  // An overlay not known yet is looked for when the window list changes, as
  // it does when the overlay is shown; until then there is nothing to keep.
  for (size_t i = 0; i < 3; ++i) {
    if (state.restack_due[i]) return true;
  }
  return false;
}

std::chrono::milliseconds keeper_idle_wait(const KeeperState& state,
                                           const platform::WindowChanges& changes,
                                           uint64_t game_hwnd) {
  if (game_hwnd != 0 || !state.checked || changes.everything) return std::chrono::milliseconds{0};
  for (size_t i = 0; i < 3; ++i) {
    if (state.restack_due[i]) return std::chrono::milliseconds{0};
  }
  return kKeeperIdleWait;
}

namespace {

// The topmost band: over every window while the game is in front; otherwise
// out of the band and directly above the game, under the program in front.
// The order changes only when that flips, and for an overlay that appears
// while another program is in front (shown, it may stand over that program);
// either is looked at once more on the next tick, since the window it was
// put under may have gone meanwhile.
void keep_in_topmost_band(platform::NativeWindow handle, bool appeared, bool game_in_front,
                          uint64_t game_hwnd, bool& restack_due) {
  const bool in_band = platform::window_kept_above(handle);
  if (game_in_front) {
    restack_due = false;
    if (!in_band) platform::set_window_kept_above(handle, true);
    return;
  }
  if (in_band) platform::set_window_kept_above(handle, false);
  const bool restack = in_band || appeared || restack_due;
  restack_due = game_hwnd != 0 && (in_band || appeared);
  if (restack && game_hwnd != 0) platform::restack_just_above(handle, game_hwnd);
}

}  // namespace

void keep_overlays_topmost_tick(OverlayHost& host, KeeperState& state, bool game_in_front,
                                uint64_t game_hwnd) {
  const std::array<std::string_view, 3> labels{kLocalLabel, kOpponentLabel, kBadgeLabel};
  const bool came_to_front = game_in_front && (!state.front || state.game != game_hwnd);
  state.checked = true;
  state.front = game_in_front;
  state.game = game_hwnd;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (state.handle[i] == 0) {
      auto window = host.window(labels[i]);
      if (!window) continue;
      auto handle = window->native_handle();
      if (!handle || *handle == 0) continue;
      state.handle[i] = *handle;
    }
    const platform::NativeWindow handle = state.handle[i];
    const bool shown = platform::window_shown(handle);
    const bool appeared = shown && !state.shown[i];
    state.shown[i] = shown;
    if (platform::overlay_stacking() == platform::OverlayStacking::topmost_band) {
      keep_in_topmost_band(handle, appeared, game_in_front, game_hwnd, state.restack_due[i]);
      continue;
    }
    // A shown overlay is marked as the game's own window: the window manager
    // keeps it just above the game, raises it with the game, and puts any
    // program brought to the front over both. Its layer is never changed
    // (some window managers raise the owner with a marked window whose layer
    // changes, over the program in front), and a hidden overlay is marked as
    // nobody's, since some raise the owner with a marked window when it is
    // shown.
    const uint64_t owner = shown ? game_hwnd : 0;
    const bool marked = owner != state.owner[i];
    if (marked) {
      platform::set_window_owner(handle, owner);
      state.owner[i] = owner;
    }
    if (!shown || game_hwnd == 0) {
      state.restack_due[i] = false;
    } else if (game_in_front) {
      // Brought to the front, the game is raised with its own windows; xfwm4
      // raises it over one marked while another program was in front. Such
      // an overlay is looked at then and on the next tick, once the raise is
      // done: one in place is left as it is, with no request.
      const bool look = came_to_front || appeared || marked || state.restack_due[i];
      state.restack_due[i] = came_to_front || appeared || marked;
      if (look) platform::restack_just_above(handle, game_hwnd);
    } else if (appeared || marked || state.restack_due[i]) {
      // Shown (or marked) while another program is in front, the window
      // system may have put it on top: it goes back to just above the game,
      // and is looked at once more on the next tick, once the window manager
      // has taken the request in.
      state.restack_due[i] = appeared || marked;
      platform::restack_just_above(handle, game_hwnd);
    }
  }
}

namespace {

constexpr std::chrono::milliseconds kFollowTick{500};
constexpr std::chrono::milliseconds kKeeperTick{250};
// Once word of a change has come, the rest of its burst (a frame moved and
// then the window in it) is let in before the tick, so that a burst costs one.
constexpr std::chrono::milliseconds kBurst{20};

void overlay_topmost_worker(std::shared_ptr<ShellOverlayHost> host, const platform::WorkerStop& stop) {
  // Its own connection: the overlays' mapping, state and stacking changes and
  // the active window are reported on it.
  const std::unique_ptr<platform::WindowWatch> watch = platform::open_window_watch();
  GameWindowTracker tracker(*watch);
  KeeperState state;
  std::vector<platform::NativeWindow> watched;
  while (!stop.wait_for(kKeeperTick)) {
    const platform::WindowChanges changes = tracker.refresh();
    for (const platform::NativeWindow gone : changes.gone) {
      for (auto& h : state.handle) {
        if (h == gone) h = 0;
      }
    }
    const uint64_t game = last_game_hwnd().load(std::memory_order_relaxed);
    // Without a game window the game is not in front; nothing is asked.
    const bool front = game != 0 && tracker.game_in_front();
    if (keeper_tick_due(state, changes, front, game)) {
      keep_overlays_topmost_tick(*host, state, front, game);
      std::vector<platform::NativeWindow> handles;
      for (const auto h : state.handle) {
        if (h != 0) handles.push_back(h);
      }
      if (handles != watched) {
        watch->watch_windows(handles);
        watched = handles;
      }
    }
    // The next tick still comes at the keeper's rhythm after the word.
    const std::chrono::milliseconds idle = keeper_idle_wait(state, changes, game);
    if (idle.count() > 0) watch->wait(idle);
  }
}

void overlay_follow_worker(std::shared_ptr<ShellOverlayHost> host, FollowInputs inputs,
                           const platform::WorkerStop& stop) {
  ShellOverlayWindows ops(*host, inputs.version);
  // Its own connection: the game window's changes and those of the window
  // list are reported on it.
  const std::unique_ptr<platform::WindowWatch> watch = platform::open_window_watch();
  GameWindowTracker tracker(*watch);
  tracker.refresh();
  const GameWindow first = tracker.game_window();
  last_game_hwnd().store(first.found ? first.hwnd : 0, std::memory_order_relaxed);
  ops.create_sheets(first);
  ops.create_badge(first);
  FollowState state;
  state.last = first;
  if (stop.wait_for(kFollowTick)) return;
  while (!stop.requested()) {
    tracker.refresh();
    const GameWindow reading = tracker.game_window();
    last_game_hwnd().store(reading.found ? reading.hwnd : 0, std::memory_order_relaxed);
    const LiveReading live = inputs.live ? inputs.live() : LiveReading{};
    const bool forced = inputs.forced ? inputs.forced() : false;
    follow_tick(state, ops, reading, live, forced);
    // The next tick comes at its time, or sooner when the window system
    // reports a change.
    const auto next = std::chrono::steady_clock::now() + kFollowTick;
    if (watch->wait(kFollowTick)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          next - std::chrono::steady_clock::now());
      (void)stop.wait_for(std::clamp(left, std::chrono::milliseconds{0}, kBurst));
    }
  }
}

}  // namespace

void start_overlay_threads(std::shared_ptr<ShellOverlayHost> host, FollowInputs inputs) {
  static std::once_flag once;
  std::call_once(once, [&] {
    // Workers of the process's own: the program's end stops them.
    const Status keeper = platform::process_worker("qm-keeper").post_loop(
        [host](const platform::WorkerStop& stop) { overlay_topmost_worker(host, stop); });
    const Status follow = platform::process_worker("qm-follow").post_loop(
        [host, inputs = std::move(inputs)](const platform::WorkerStop& stop) {
          overlay_follow_worker(host, inputs, stop);
        });
    if (!keeper) throw std::runtime_error(keeper.message());
    if (!follow) throw std::runtime_error(follow.message());
  });
}

}  // namespace qm::overlay
