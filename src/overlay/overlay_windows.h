#pragma once
// Creating the two match sheets and the home badge, each hidden with its page,
// title and window settings, and sizing, shaping and placing the badge over
// the game. Windows, once created, live until the process ends.

#include <optional>
#include <string>
#include <string_view>

#include "overlay/shell_overlay_host.h"

namespace qm::overlay {

// The window operations the follow loop runs, as an interface (tests record
// them). All of them are requests whose failure is dropped.
class OverlayWindowOps {
 public:
  virtual ~OverlayWindowOps() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Creates whichever sheet does not exist yet.
  virtual void create_sheets(const GameWindow& game) = 0;
  // Creates the badge when it does not exist.
  virtual void create_badge(const GameWindow& game) = 0;
  virtual void layout_sheets(const GameWindow& game) = 0;
  // Whether the sheets stand where a layout for this reading puts them.
  virtual bool sheets_in_place(const GameWindow& game) = 0;
  // Lays out again the sheets found elsewhere, but not one the user placed
  // since the last layout; a whole layout unless said otherwise.
  virtual void put_back_sheets(const GameWindow& game) { layout_sheets(game); }
  // Sizes (on a change of `last_size`) and places the badge; shows it when asked.
  virtual void place_badge(const GameWindow& game, std::optional<SheetSize>& last_size,
                           bool show) = 0;
};

// The window titles.
std::string sheet_title(std::string_view version, Side side);
std::string badge_title(std::string_view version);

// The settings a sheet and the badge are built with, at a logical inner size.
shell::WindowOptions sheet_options(std::string_view version, Side side, double logical_width,
                                   double logical_height);
shell::WindowOptions badge_options(std::string_view version, double logical_width,
                                   double logical_height);

void create_match_overlays(ShellOverlayHost& host, std::string_view version, const GameWindow& game);
void create_minimal_overlay(ShellOverlayHost& host, std::string_view version, const GameWindow& game);
void place_minimal_overlay(ShellOverlayHost& host, const GameWindow& game,
                           std::optional<SheetSize>& last_size, bool show);

// The real operations over the shell.
class ShellOverlayWindows : public OverlayWindowOps {
 public:
  ShellOverlayWindows(ShellOverlayHost& host, std::string version)
      : m_host(host), m_version(std::move(version)) {}
  bool exists(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void create_sheets(const GameWindow& game) override;
  void create_badge(const GameWindow& game) override;
  void layout_sheets(const GameWindow& game) override;
  bool sheets_in_place(const GameWindow& game) override;
  void put_back_sheets(const GameWindow& game) override;
  void place_badge(const GameWindow& game, std::optional<SheetSize>& last_size, bool show) override;

 private:
  ShellOverlayHost& m_host;
  std::string m_version;
};

}  // namespace qm::overlay
