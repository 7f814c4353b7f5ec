#pragma once
// The bodies of the overlay commands the pages call, with their argument
// checks and replies. The command bridge reads the arguments by their kinds
// and passes them here; the calling window is the sheet that sent the call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "common/result.h"
#include "overlay/sheet_window.h"

namespace qm::overlay {

// `OverlaySettings`: both sides, the prefs file and the width limits.
Result<OrderedJson> get_overlay_settings_command(OverlayHost& host);

// The side, then the mode, are checked: "Unknown overlay side: {side}",
// "Unknown overlay mode: {mode}".
Result<OrderedJson> set_overlay_mode_command(const std::shared_ptr<OverlayHost>& host,
                                             const std::string& side, const std::string& mode);

// A width outside the mode's limits names the sheet: "Your {mode} sheet is
// {min}–{max} px wide." or "The opponent's {mode} sheet is {min}–{max} px wide.";
// no width forgets the stored one.
Result<OrderedJson> set_overlay_width_command(const std::shared_ptr<OverlayHost>& host,
                                              const std::string& side, const std::string& mode,
                                              std::optional<uint32_t> width);

Result<OrderedJson> set_overlay_position_command(const std::shared_ptr<OverlayHost>& host,
                                                 const std::string& side, const std::string& mode,
                                                 int32_t x, int32_t y);

Result<OrderedJson> reset_overlay_size_command(const std::shared_ptr<OverlayHost>& host);

// Lays the sheets out over the game window now; replies null.
Result<OrderedJson> fit_overlay_command(OverlayHost& host);

// Replies null.
Result<OrderedJson> set_overlay_collapsed_command(OverlayHost& host, SheetWindow& calling_window,
                                                  bool collapsed, double dpr);

// Replies null.
Result<OrderedJson> set_overlay_hit_region_command(OverlayHost& host, SheetWindow& calling_window,
                                                   double x, double y, double width, double height,
                                                   double dpr, bool suspend);

}  // namespace qm::overlay

namespace qm::shell {
class CommandTable;
}

namespace qm::overlay {

// Registers the eight overlay commands (`get_overlay_settings`,
// `set_overlay_mode`, `set_overlay_width`, `set_overlay_position`,
// `reset_overlay_size`, `fit_overlay`, `set_overlay_collapsed`,
// `set_overlay_hit_region`), reading their arguments in the listed order. The
// calling window of the last two is looked up by the call's window label; a
// call from a window the host does not know is answered null.
void register_overlay_commands(shell::CommandTable& table, std::shared_ptr<OverlayHost> host);

}  // namespace qm::overlay
