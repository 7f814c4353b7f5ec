#include "overlay/overlay_windows.h"

#include "common/log.h"
#include "overlay/layout.h"
#include "overlay/sheet_controls.h"
#include "overlay/sheet_drag.h"

namespace qm::overlay {
namespace {

constexpr shell::Rgba kClear{0, 0, 0, 0};

shell::WindowOptions overlay_base(std::string page, std::string title, double w, double h) {
  shell::WindowOptions o;
  o.page = std::move(page);
  o.title = std::move(title);
  o.inner_size = shell::LogicalSize{w, h};
  o.visible = false;
  o.transparent = true;
  o.background = kClear;
  o.decorations = false;
  o.shadow = false;
  o.skip_taskbar = true;
  o.focusable = false;
  return o;
}

void report_failure(ShellOverlayHost& host, std::string_view label, const Error& error) {
  // Another thread may have built the same window a moment before.
  if (host.shell().has_window(std::string(label))) return;
  // The follow loop asks again on every tick: one line per window and error.
  if (!host.first_failure(std::string(label), error.message)) return;
  log_line("overlay", "could not create " + std::string(label) + ": " + error.message);
}

double safe_scale(double scale) { return scale > 0 ? scale : 1.0; }

}  // namespace

std::string sheet_title(std::string_view version, Side side) {
  return "Quillmark v" + std::string(version) + " \u2014 " +
         (side == Side::local ? "You" : "Opponent");
}

std::string badge_title(std::string_view version) {
  return "Quillmark v" + std::string(version) + " - Home";
}

shell::WindowOptions sheet_options(std::string_view version, Side side, double logical_width,
                                   double logical_height) {
  shell::WindowOptions o =
      overlay_base("index.html", sheet_title(version, side), logical_width, logical_height);
  o.resizable = true;
  o.min_inner_size = shell::LogicalSize{100, 100};
  return o;
}

shell::WindowOptions badge_options(std::string_view version, double logical_width,
                                   double logical_height) {
  shell::WindowOptions o =
      overlay_base("minimal.html", badge_title(version), logical_width, logical_height);
  o.resizable = false;
  return o;
}

void create_match_overlays(ShellOverlayHost& host, std::string_view version, const GameWindow& game) {
  const MonitorArea fb = fallback_monitor(host);
  const double scale = safe_scale(fb.scale);
  shell::Shell& shell = host.shell();
  for (Side side : {Side::local, Side::opponent}) {
    const std::string label(side_label(side));
    if (shell.has_window(label)) continue;
    const SheetMode mode = host.prefs().mode_pref(side_name(side));
    const SheetSize size =
        sheet_size(mode, host.prefs().size_pref(side_name(side), mode), base_height(game, fb));
    const Status made = shell.create_window(
        label, sheet_options(version, side, size.width / scale, size.height / scale));
    if (!made) {
      report_failure(host, label, made.error());
      continue;
    }
    host.built(label);
    (void)shell.set_decorations(label, false);
    (void)shell.set_skip_taskbar(label, true);
    host.remember_min(label, shell::Size{static_cast<uint32_t>(100 * scale + 0.5),
                                         static_cast<uint32_t>(100 * scale + 0.5)});
    if (auto window = host.window(label)) install_overlay_subclass(host, *window, side);
  }
}

void create_minimal_overlay(ShellOverlayHost& host, std::string_view version, const GameWindow& game) {
  const std::string label(kBadgeLabel);
  shell::Shell& shell = host.shell();
  if (shell.has_window(label)) return;
  const SheetSize size = badge_size(game);
  const platform::RegionPoint at = badge_position(game);
  const MonitorArea fb = fallback_monitor(host);
  const double scale = safe_scale(fb.scale);
  const Status made =
      shell.create_window(label, badge_options(version, size.width / scale, size.height / scale));
  if (!made) {
    report_failure(host, label, made.error());
    return;
  }
  host.built(label);
  (void)shell.set_inner_size(label, shell::Size{size.width, size.height});
  (void)shell.set_outer_position(label, shell::Position{at.x, at.y});
  if (auto window = host.window(label)) shape_minimal_overlay(host, *window, size.width, size.height);
}

void place_minimal_overlay(ShellOverlayHost& host, const GameWindow& game,
                           std::optional<SheetSize>& last_size, bool show) {
  const std::string label(kBadgeLabel);
  shell::Shell& shell = host.shell();
  if (!shell.has_window(label)) return;
  if (!game.found) return;
  const SheetSize size = badge_size(game);
  if (!last_size || *last_size != size) {
    (void)shell.set_inner_size(label, shell::Size{size.width, size.height});
    if (auto window = host.window(label)) shape_minimal_overlay(host, *window, size.width, size.height);
    last_size = size;
  }
  const platform::RegionPoint at = badge_position(game);
  (void)shell.set_outer_position(label, shell::Position{at.x, at.y});
  // The badge takes no focus (it is built not focusable), so showing it
  // leaves the game in front.
  if (show) (void)shell.show(label);
}

bool ShellOverlayWindows::exists(std::string_view label) {
  return m_host.shell().has_window(std::string(label));
}
void ShellOverlayWindows::show(std::string_view label) {
  (void)m_host.shell().show(std::string(label));
}
void ShellOverlayWindows::hide(std::string_view label) {
  (void)m_host.shell().hide(std::string(label));
}
void ShellOverlayWindows::create_sheets(const GameWindow& game) {
  create_match_overlays(m_host, m_version, game);
}
void ShellOverlayWindows::create_badge(const GameWindow& game) {
  create_minimal_overlay(m_host, m_version, game);
}
void ShellOverlayWindows::layout_sheets(const GameWindow& game) {
  layout_match_overlays(m_host, game);
}
bool ShellOverlayWindows::sheets_in_place(const GameWindow& game) {
  return overlay::sheets_in_place(m_host, game);
}
void ShellOverlayWindows::put_back_sheets(const GameWindow& game) {
  overlay::put_back_sheets(m_host, game);
}
void ShellOverlayWindows::place_badge(const GameWindow& game, std::optional<SheetSize>& last_size,
                                      bool show) {
  place_minimal_overlay(m_host, game, last_size, show);
}

}  // namespace qm::overlay
