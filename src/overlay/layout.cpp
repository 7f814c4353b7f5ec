#include "overlay/layout.h"

#include <memory>

#include "overlay/sheet_controls.h"
#include "platform/worker.h"

namespace qm::overlay {

OverlayHost::OverlayHost() : m_layout(std::make_unique<platform::Worker>("qm-layout")) {}

OverlayHost::~OverlayHost() = default;

void OverlayHost::run_in_background(std::function<void()> work) {
  // Past the program's end the work is dropped.
  (void)m_layout->post(std::move(work));
}

MonitorArea fallback_monitor(OverlayHost& host) {
  std::optional<MonitorArea> viewer;
  if (host.window(kViewerLabel)) viewer = host.window_monitor(kViewerLabel);
  return fallback_monitor_from(viewer, viewer ? std::nullopt : host.primary_monitor());
}

namespace {

constexpr Side kSides[] = {Side::local, Side::opponent};

// The outer size a sheet will have once its new inner size is applied. The
// window system applies a size some time after the request, and sizes read
// meanwhile may be the old ones or the new ones, one read before and the next
// after the change; the frame around the client area is the same at every
// size, so the sheet is placed by the size asked with that frame.
WindowSize placed_outer_size(WindowSize wanted, const std::optional<WindowSize>& frame) {
  if (!frame) return wanted;
  return WindowSize{wanted.width + frame->width, wanted.height + frame->height};
}

void start_layout_worker(const std::shared_ptr<OverlayHost>& host) {
  std::shared_ptr<OverlayHost> own = host;
  host->run_in_background([own] { apply_overlay_layout(*own); });
}

}  // namespace

bool sheets_in_place(OverlayHost& host, const GameWindow& game) {
  const MonitorArea fb = fallback_monitor(host);
  const Bounds bounds = layout_bounds(game, fb);
  const uint32_t base = base_height(game, fb);
  OverlayPrefsStore& prefs = host.prefs();
  for (const Side side : kSides) {
    // A sheet the user is moving or has placed since its last layout stands
    // where the user wants it; the other one is still looked at.
    if (host.sheets().user_placed(side)) continue;
    auto window = host.window(side_label(side));
    if (!window || overlay_collapsed(host, side)) continue;
    const std::string_view name = side_name(side);
    const SheetMode mode = prefs.mode_pref(name);
    const SheetSize size = sheet_size(mode, prefs.size_pref(name, mode), base);
    const WindowSize wanted{size.width, size.height};
    const WindowSize outer = placed_outer_size(wanted, window->frame_size());
    const auto at = place_sheet(side, mode, static_cast<int32_t>(outer.width),
                                static_cast<int32_t>(outer.height), bounds, game,
                                prefs.position_pref(name, mode));
    const auto inner = window->inner_size();
    const auto pos = window->outer_position();
    if (!inner || !pos) continue;
    if (*inner != wanted || *pos != WindowPoint{at.x, at.y}) return false;
  }
  return true;
}

namespace {

// Lays the sheets out; with `keep_user_placed`, a sheet the user placed since
// its last layout is left where it stands.
void lay_out_sheets(OverlayHost& host, const GameWindow& game, bool keep_user_placed) {
  const MonitorArea fb = fallback_monitor(host);
  const Bounds bounds = layout_bounds(game, fb);
  const uint32_t base = base_height(game, fb);
  OverlayPrefsStore& prefs = host.prefs();
  for (const Side side : kSides) {
    auto window = host.window(side_label(side));
    if (!window) continue;
    if (keep_user_placed && host.sheets().user_placed(side)) continue;
    host.sheets().clear_user_placed(side);
    const std::string_view name = side_name(side);
    const SheetMode mode = prefs.mode_pref(name);
    const SheetSize size = sheet_size(mode, prefs.size_pref(name, mode), base);
    const auto stored = prefs.position_pref(name, mode);
    if (!overlay_collapsed(host, side)) {
      const SheetSize min = sheet_min_size(mode);
      window->set_min_inner_size(WindowSize{min.width, min.height});
      const WindowSize wanted{size.width, size.height};
      window->set_inner_size(wanted);
      const auto got = window->inner_size();
      if (got && *got != wanted) window->set_inner_size(wanted);
      const WindowSize outer = placed_outer_size(wanted, window->frame_size());
      const auto at = place_sheet(side, mode, static_cast<int32_t>(outer.width),
                                  static_cast<int32_t>(outer.height), bounds, game, stored);
      window->set_outer_position(WindowPoint{at.x, at.y});
      continue;
    }
    const auto square = window->outer_size();
    const int32_t k = square ? static_cast<int32_t>(square->width) : 160;
    const auto at = place_sheet(side, mode, static_cast<int32_t>(size.width),
                                static_cast<int32_t>(size.height), bounds, game, stored);
    window->set_outer_position(
        WindowPoint{square_x(side, at.x, static_cast<int32_t>(size.width), k), at.y});
    host.sheets().update_expanded_position(side, at.x, at.y);
  }
}

}  // namespace

void layout_match_overlays(OverlayHost& host, const GameWindow& game) {
  lay_out_sheets(host, game, false);
}

void put_back_sheets(OverlayHost& host, const GameWindow& game) {
  lay_out_sheets(host, game, true);
}

void apply_overlay_layout(OverlayHost& host) {
  const GameWindow game = host.game_window();
  // One base height everywhere: the game's client height when the game
  // window is found, else the fallback work area's.
  const uint32_t base = base_height(game, fallback_monitor(host));
  OverlayPrefsStore& prefs = host.prefs();
  for (const Side side : kSides) {
    if (!overlay_collapsed(host, side)) continue;
    const std::string_view name = side_name(side);
    const SheetMode mode = prefs.mode_pref(name);
    const SheetSize size = sheet_size(mode, prefs.size_pref(name, mode), base);
    host.sheets().update_expanded_size(side, size.width, size.height);
  }
  layout_match_overlays(host, game);
  host.emit(kLayoutEvent, "null");
}

void apply_overlay_mode(const std::shared_ptr<OverlayHost>& host, std::string_view side,
                        SheetMode mode) {
  host->prefs().set_mode_pref(side, mode);
  start_layout_worker(host);
}

void apply_overlay_width(const std::shared_ptr<OverlayHost>& host, std::string_view side,
                         SheetMode mode, std::optional<uint32_t> width) {
  if (width) {
    host->prefs().set_width_pref(side, mode, *width);
  } else {
    host->prefs().clear_size_pref(side, mode);
  }
  start_layout_worker(host);
}

void apply_overlay_position(const std::shared_ptr<OverlayHost>& host, std::string_view side,
                            SheetMode mode, int32_t x, int32_t y) {
  host->prefs().set_position_pref(side, mode, x, y);
  start_layout_worker(host);
}

void reset_overlay_layout(const std::shared_ptr<OverlayHost>& host) {
  host->prefs().reset();
  start_layout_worker(host);
}

}  // namespace qm::overlay
