#include "overlay/overlay_commands.h"

#include "overlay/layout.h"
#include "overlay/sheet_controls.h"

namespace qm::overlay {
namespace {

struct SideMode {
  std::string side;
  SheetMode mode;
};

Result<SideMode> check_side_mode(const std::string& side, const std::string& mode) {
  if (side != kLocalSide && side != kOpponentSide) {
    return make_error("Unknown overlay side: " + side);
  }
  const auto m = sheet_mode_from_text(mode);
  if (!m) return make_error("Unknown overlay mode: " + mode);
  return SideMode{side, *m};
}

}  // namespace

Result<OrderedJson> get_overlay_settings_command(OverlayHost& host) {
  return host.prefs().settings_json();
}

Result<OrderedJson> set_overlay_mode_command(const std::shared_ptr<OverlayHost>& host,
                                             const std::string& side, const std::string& mode) {
  auto checked = check_side_mode(side, mode);
  if (!checked) return checked.error();
  apply_overlay_mode(host, checked->side, checked->mode);
  return get_overlay_settings_command(*host);
}

Result<OrderedJson> set_overlay_width_command(const std::shared_ptr<OverlayHost>& host,
                                              const std::string& side, const std::string& mode,
                                              std::optional<uint32_t> width) {
  auto checked = check_side_mode(side, mode);
  if (!checked) return checked.error();
  const SheetMode m = checked->mode;
  if (width && (*width < mode_min_width(m) || *width > mode_max_width(m))) {
    const char* whose = checked->side == kLocalSide ? "Your " : "The opponent's ";
    return make_error(whose + std::string(sheet_mode_text(m)) + " sheet is " +
                      std::to_string(mode_min_width(m)) + "\xE2\x80\x93" +
                      std::to_string(mode_max_width(m)) + " px wide.");
  }
  apply_overlay_width(host, checked->side, m, width);
  return get_overlay_settings_command(*host);
}

Result<OrderedJson> set_overlay_position_command(const std::shared_ptr<OverlayHost>& host,
                                                 const std::string& side, const std::string& mode,
                                                 int32_t x, int32_t y) {
  auto checked = check_side_mode(side, mode);
  if (!checked) return checked.error();
  apply_overlay_position(host, checked->side, checked->mode, x, y);
  return get_overlay_settings_command(*host);
}

Result<OrderedJson> reset_overlay_size_command(const std::shared_ptr<OverlayHost>& host) {
  reset_overlay_layout(host);
  return get_overlay_settings_command(*host);
}

Result<OrderedJson> fit_overlay_command(OverlayHost& host) {
  layout_match_overlays(host, host.game_window());
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_overlay_collapsed_command(OverlayHost& host, SheetWindow& calling_window,
                                                  bool collapsed, double dpr) {
  collapse_overlay(host, calling_window, collapsed, dpr);
  return OrderedJson(nullptr);
}

Result<OrderedJson> set_overlay_hit_region_command(OverlayHost& host, SheetWindow& calling_window,
                                                   double x, double y, double width, double height,
                                                   double dpr, bool suspend) {
  set_overlay_hole(host, calling_window, x, y, width, height, dpr, suspend);
  return OrderedJson(nullptr);
}

}  // namespace qm::overlay

#include "shell/command_table.h"

namespace qm::overlay {

void register_overlay_commands(shell::CommandTable& table, std::shared_ptr<OverlayHost> host) {
  using shell::CommandArgs;
  using shell::CommandContext;
  using shell::Reply;
  table.add("get_overlay_settings", [host](const CommandArgs&, const CommandContext&) -> Reply {
    return get_overlay_settings_command(*host);
  });
  table.add("set_overlay_mode", [host](const CommandArgs& args, const CommandContext&) -> Reply {
    auto side = args.text("side");
    if (!side) return side.error();
    auto mode = args.text("mode");
    if (!mode) return mode.error();
    return set_overlay_mode_command(host, *side, *mode);
  });
  table.add("set_overlay_width", [host](const CommandArgs& args, const CommandContext&) -> Reply {
    auto side = args.text("side");
    if (!side) return side.error();
    auto mode = args.text("mode");
    if (!mode) return mode.error();
    auto width = args.optional_u32("width");
    if (!width) return width.error();
    return set_overlay_width_command(host, *side, *mode, *width);
  });
  table.add("set_overlay_position", [host](const CommandArgs& args, const CommandContext&) -> Reply {
    auto side = args.text("side");
    if (!side) return side.error();
    auto mode = args.text("mode");
    if (!mode) return mode.error();
    auto x = args.i32("x");
    if (!x) return x.error();
    auto y = args.i32("y");
    if (!y) return y.error();
    return set_overlay_position_command(host, *side, *mode, *x, *y);
  });
  table.add("reset_overlay_size", [host](const CommandArgs&, const CommandContext&) -> Reply {
    return reset_overlay_size_command(host);
  });
  table.add("fit_overlay", [host](const CommandArgs&, const CommandContext&) -> Reply {
    return fit_overlay_command(*host);
  });
  table.add("set_overlay_collapsed",
            [host](const CommandArgs& args, const CommandContext& context) -> Reply {
              auto collapsed = args.flag("collapsed");
              if (!collapsed) return collapsed.error();
              auto dpr = args.number("dpr");
              if (!dpr) return dpr.error();
              auto window = host->window(context.window);
              if (!window) return OrderedJson(nullptr);
              return set_overlay_collapsed_command(*host, *window, *collapsed, *dpr);
            });
  table.add("set_overlay_hit_region",
            [host](const CommandArgs& args, const CommandContext& context) -> Reply {
              double values[5] = {};
              const char* keys[5] = {"x", "y", "width", "height", "dpr"};
              for (int i = 0; i < 5; ++i) {
                auto v = args.number(keys[i]);
                if (!v) return v.error();
                values[i] = *v;
              }
              auto suspend = args.flag("suspend");
              if (!suspend) return suspend.error();
              auto window = host->window(context.window);
              if (!window) return OrderedJson(nullptr);
              return set_overlay_hit_region_command(*host, *window, values[0], values[1], values[2],
                                                    values[3], values[4], *suspend);
            });
}

}  // namespace qm::overlay
