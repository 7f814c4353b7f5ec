// The sheet operations over a recording stand-in for the shell's windows:
// collapse and expand, the hole and its shapes, the layout, the resize drag
// and the layout commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fakes/fake_overlay_host.h"
#include "overlay/layout.h"
#include "overlay/overlay_commands.h"
#include "overlay/sheet_controls.h"
#include "overlay/sheet_drag.h"

namespace qm::overlay {
namespace {

using test::FakeOverlayHost;
using Log = std::vector<std::string>;

GameWindow full_hd() { return GameWindow{true, 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1}; }

TEST(Collapse, SquareKeepsTheOpponentsRightEdgeAndExpandRestores) {
  FakeOverlayHost host;
  auto sheet = host.add("overlay-opponent", {590, 199}, {1330, 0});
  collapse_overlay(host, *sheet, true, 1.0);
  EXPECT_TRUE(overlay_collapsed(host, Side::opponent));
  EXPECT_EQ(host.log, (Log{"overlay-opponent resizable off", "overlay-opponent size 28x28",
                           "overlay-opponent pos 1892,0"}));
  // Collapsing again does nothing and keeps the geometry of the full sheet.
  host.log.clear();
  collapse_overlay(host, *sheet, true, 1.0);
  EXPECT_TRUE(host.log.empty());
  collapse_overlay(host, *sheet, false, 1.0);
  EXPECT_FALSE(overlay_collapsed(host, Side::opponent));
  EXPECT_EQ(host.log, (Log{"overlay-opponent size 590x199", "overlay-opponent resizable on",
                           "overlay-opponent pos 1330,0"}));
  // Expanding an expanded sheet does nothing at all.
  host.log.clear();
  collapse_overlay(host, *sheet, false, 1.0);
  EXPECT_TRUE(host.log.empty());
}

TEST(Collapse, SquareKeepsTheRightEdgeWhileTheWindowSystemLags) {
  // Read right after the request, the window still has the sheet's size.
  FakeOverlayHost host;
  auto sheet = host.add("overlay-opponent", {590, 199}, {1330, 0});
  sheet->lags = true;
  sheet->frame_w = 4;
  collapse_overlay(host, *sheet, true, 1.5);
  EXPECT_EQ(host.log.back(), "overlay-opponent pos " + std::to_string(1330 + 594 - (42 + 4)) + ",0");
}

TEST(Collapse, RefusedRequestsChangeNothing) {
  FakeOverlayHost host;
  auto sheet = host.add("overlay-local", {590, 199}, {10, 10});
  auto other = host.add("settings", {600, 760});
  for (double dpr : {0.4, 4.5, std::nan("")}) collapse_overlay(host, *sheet, true, dpr);
  collapse_overlay(host, *other, true, 1.0);
  sheet->fail_queries = true;
  collapse_overlay(host, *sheet, true, 1.0);
  EXPECT_TRUE(host.log.empty());
  EXPECT_FALSE(overlay_collapsed(host, Side::local));
}

// A layout that runs while a collapse is under way must not size the window
// back to a full sheet: the side counts as collapsed from the collapse's
// first window request on.
class LayoutDuringCollapse : public test::FakeSheetWindow {
 public:
  using FakeSheetWindow::FakeSheetWindow;
  FakeOverlayHost* host = nullptr;
  void set_resizable(bool r) override {
    FakeSheetWindow::set_resizable(r);
    if (!r && host) layout_match_overlays(*host, full_hd());
  }
};

TEST(Collapse, LayoutInTheMiddleOnlyMovesTheSquare) {
  FakeOverlayHost host;
  Log log;
  auto sheet = std::make_shared<LayoutDuringCollapse>("overlay-local", WindowSize{590, 199},
                                                      WindowPoint{0, 0}, &host.log);
  sheet->host = &host;
  host.windows["overlay-local"] = sheet;
  collapse_overlay(host, *sheet, true, 1.0);
  for (const auto& line : host.log) EXPECT_EQ(line.find("size 590x199"), std::string::npos) << line;
  EXPECT_EQ(sheet->inner, (WindowSize{28, 28}));
}

TEST(Hole, ShapesAndMemo) {
  FakeOverlayHost host;
  auto sheet = host.add("overlay-local", {400, 300});
  sheet->handle = 77;
  set_overlay_hole(host, *sheet, 10, 20, 100, 50, 1.5, false);
  EXPECT_EQ(host.registry.hole(77), (OverlayHole{15, 30, 165, 105}));
  EXPECT_EQ(host.registry.side_of(77), Side::local);
  ASSERT_TRUE(host.last_bounding && host.last_input);
  EXPECT_EQ(host.shape_calls, 1);
  // The same request again: the hole is stored again, the shapes are not touched.
  set_overlay_hole(host, *sheet, 10, 20, 100, 50, 1.5, false);
  EXPECT_EQ(host.shape_calls, 1);
  // Suspended: drawn whole, clicks still pass through the hole.
  set_overlay_hole(host, *sheet, 10, 20, 100, 50, 1.5, true);
  EXPECT_EQ(host.shape_calls, 2);
  EXPECT_FALSE(host.last_bounding);
  EXPECT_TRUE(host.last_input);
  EXPECT_TRUE(host.registry.hole(77));
  // A zero-width request forgets the hole and gives the window its whole area.
  set_overlay_hole(host, *sheet, 0, 0, 0, 0, 1, false);
  EXPECT_FALSE(host.registry.hole(77));
  EXPECT_FALSE(host.last_bounding);
  EXPECT_FALSE(host.last_input);
  // A refused shape request records nothing, so the next one tries again.
  host.refuse_shapes = true;
  set_overlay_hole(host, *sheet, 10, 20, 100, 50, 1, false);
  host.refuse_shapes = false;
  const int before = host.shape_calls;
  set_overlay_hole(host, *sheet, 10, 20, 100, 50, 1, false);
  EXPECT_EQ(host.shape_calls, before + 1);
  EXPECT_TRUE(host.last_bounding);
}

TEST(Layout, SizesPlacesAndReSetsOnce) {
  FakeOverlayHost host;
  auto local = host.add("overlay-local", {100, 100});
  auto opp = host.add("overlay-opponent", {100, 100});
  opp->frame_w = 10;
  opp->frame_h = 30;
  opp->refuse_size_once = true;  // the first size request is not honoured
  host.store.set_mode_pref("local", SheetMode::vertical);
  layout_match_overlays(host, full_hd());
  EXPECT_EQ(host.log, (Log{"overlay-local min 160x290", "overlay-local size 253x458",
                           "overlay-local pos 0,311", "overlay-opponent min 373x126",
                           "overlay-opponent size 590x199", "overlay-opponent size 590x199",
                           "overlay-opponent pos 1320,0"}));
  (void)local;
}

TEST(Layout, PlacesBySizeAskedWhileTheWindowSystemLags) {
  // The sizes read back right after a request are still the old ones: the
  // sheets are placed by the new size with the frame the window has.
  FakeOverlayHost host;
  auto local = host.add("overlay-local", {253, 458});
  auto opp = host.add("overlay-opponent", {590, 199});
  for (auto* w : {local.get(), opp.get()}) {
    w->lags = true;
    w->frame_w = 4;
    w->frame_h = 24;
  }
  host.store.set_mode_pref("local", SheetMode::vertical);
  const GameWindow hd{true, 1, 20, 1280, 720, 0, 0, 1920, 1040, 1};
  layout_match_overlays(host, hd);
  // 200 x 362 vertical, centred on the client height: 20 + (720 - 386) / 2.
  EXPECT_EQ(host.log.back(), "overlay-opponent pos " + std::to_string(1 + 1280 - 471) + ",20");
  EXPECT_NE(std::find(host.log.begin(), host.log.end(), "overlay-local pos 1,187"), host.log.end());
  local->settle();
  opp->settle();
  host.log.clear();
  layout_match_overlays(host, hd);
  EXPECT_EQ(host.log.back(), "overlay-opponent pos " + std::to_string(1 + 1280 - 471) + ",20");
}

TEST(Layout, PlacesForTheNewSizeWhereverTheWindowSystemTakesItIn) {
  // The game grows from 1366 x 768 to 1920 x 1080 at x 61 on a busy machine:
  // the window system takes the sheets' new size in before, between or after
  // the layout's reads of the window. The opponent's sheet (467 to 590 wide)
  // always ends at its place for the new size, the game's right edge.
  const GameWindow grown{true, 61, 40, 1920, 1080, 0, 0, 2400, 1460, 1};
  for (uint32_t frame : {0u, 6u}) {
    for (int at = 0; at < 4; ++at) {
      FakeOverlayHost host;
      auto local = host.add("overlay-local", {467, 157});
      auto opp = host.add("overlay-opponent", {467, 157});
      for (auto* w : {local.get(), opp.get()}) {
        w->lags = true;
        w->frame_w = frame;
        w->frame_h = frame;
        w->settles_at_query = at;
      }
      layout_match_overlays(host, grown);
      EXPECT_EQ(host.log.back(), "overlay-opponent pos " + std::to_string(61 + 1920 - 590 - frame) + ",40")
          << "frame " << frame << ", size taken in before query " << at;
      EXPECT_NE(std::find(host.log.begin(), host.log.end(), "overlay-local pos 61,40"), host.log.end());
      // Once the window system has it all, the sheets are found in place;
      // one moved by a late request is not.
      local->settle();
      opp->settle();
      EXPECT_TRUE(sheets_in_place(host, grown));
      opp->pos.x -= 123;
      EXPECT_FALSE(sheets_in_place(host, grown));
    }
  }
}

TEST(Layout, FallbackWithoutGameAndFailedQueries) {
  FakeOverlayHost host;
  host.primary = MonitorArea{0, 0, 2560, 1400, 1.0};
  auto opp = host.add("overlay-opponent", {100, 100});
  opp->fail_queries = true;
  layout_match_overlays(host, GameWindow{});
  // Base height 1400: 328 wide vertical -> 765 wide horizontal.
  EXPECT_EQ(host.log.back(), "overlay-opponent pos " + std::to_string(2560 - 765) + ",0");
  // The viewer window's monitor comes first when it exists.
  host.add("main", {800, 600});
  host.monitors["main"] = MonitorArea{0, 0, 1920, 1040, 1.0};
  host.log.clear();
  layout_match_overlays(host, GameWindow{});
  EXPECT_EQ(host.log.back(), "overlay-opponent pos " + std::to_string(1920 - 569) + ",0");
}

TEST(Layout, CollapsedSheetMovesTheSquareAndUpdatesItsReturn) {
  FakeOverlayHost host;
  host.game = full_hd();
  auto opp = host.add("overlay-opponent", {590, 199}, {1330, 0});
  collapse_overlay(host, *opp, true, 1.0);
  opp->frame_w = 12;  // the square's outer width becomes 40
  host.log.clear();
  layout_match_overlays(host, full_hd());
  EXPECT_EQ(host.log, (Log{"overlay-opponent pos " + std::to_string(1330 + 550) + ",0"}));
  EXPECT_EQ(host.registry.expanded(Side::opponent), (ExpandedGeometry{1330, 0, 590, 199}));

  // A width set while collapsed: the place it returns to gets the new size,
  // the square keeps its own.
  auto shared = std::shared_ptr<FakeOverlayHost>(&host, [](FakeOverlayHost*) {});
  ASSERT_TRUE(set_overlay_width_command(shared, "opponent", "horizontal", 750));
  EXPECT_EQ(host.registry.expanded(Side::opponent), (ExpandedGeometry{1170, 0, 750, 253}));
  EXPECT_EQ(opp->inner, (WindowSize{28, 28}));
  EXPECT_EQ(host.log.back(), "emit overlay-layout null");
  // The game's client height is the base height: a cleared width returns to
  // 590 (from 1080), not 569 (from the 1040 work area).
  ASSERT_TRUE(set_overlay_width_command(shared, "opponent", "horizontal", std::nullopt));
  EXPECT_EQ(host.registry.expanded(Side::opponent)->width, 590u);
}

TEST(Drag, RightEdgeKeepsTheAspectAndStoresTheWidth) {
  FakeOverlayHost host;
  host.store.set_mode_pref("local", SheetMode::vertical);
  auto sheet = host.add("overlay-local", {253, 458}, {0, 311});
  SheetDrag drag;
  EXPECT_FALSE(drag.press(host, *sheet, 100, 100, 100, 411));  // inside: the page's
  ASSERT_TRUE(drag.press(host, *sheet, 252, 200, 252, 511));
  EXPECT_EQ(drag.edge(), DragEdge::right);
  drag.motion(host, *sheet, 252 + 47, 530);
  EXPECT_EQ(sheet->inner, (WindowSize{300, 543}));
  EXPECT_EQ(sheet->pos, (WindowPoint{0, 311}));
  drag.release(host, *sheet);
  EXPECT_EQ(host.store.size_pref("local", SheetMode::vertical), (SheetSize{300, 543}));
  EXPECT_FALSE(host.store.position_pref("local", SheetMode::vertical));

  // A move stores the outer top-left corner for the current mode.
  ASSERT_TRUE(drag.begin_move(*sheet, 50, 50));
  drag.motion(host, *sheet, 70, 40);
  drag.release(host, *sheet);
  EXPECT_EQ(host.store.position_pref("local", SheetMode::vertical), (SheetPosition{20, 301}));

  // A collapsed square is not resized but can be moved.
  collapse_overlay(host, *sheet, true, 1.0);
  EXPECT_FALSE(drag.press(host, *sheet, 0, 0, 20, 301));
  ASSERT_TRUE(drag.begin_move(*sheet, 0, 0));
  drag.motion(host, *sheet, 5, 5);
  drag.release(host, *sheet);
  EXPECT_EQ(host.store.position_pref("local", SheetMode::vertical), (SheetPosition{25, 306}));
}

TEST(Drag, TopEdgeOfAHorizontalStripGrowsRightKeepingTheBottom) {
  FakeOverlayHost host;
  auto sheet = host.add("overlay-opponent", {590, 199}, {1000, 500});
  SheetDrag drag;
  ASSERT_TRUE(drag.press(host, *sheet, 300, 1, 1300, 501));
  drag.motion(host, *sheet, 1300, 501 - 101);
  EXPECT_EQ(sheet->inner, (WindowSize{890, 300}));
  EXPECT_EQ(sheet->pos, (WindowPoint{1000, 699 - 300}));
  drag.release(host, *sheet);
  EXPECT_EQ(host.store.size_pref("opponent", SheetMode::horizontal), (SheetSize{890, 300}));
}

// The pointer feed as the shell drives it: client points on a window that
// stands at its outer position (no frame).
TEST(Drag, PointerFeedResizesMovesAndShowsTheBorder) {
  using Kind = SheetPointer::Kind;
  FakeOverlayHost host;
  host.store.set_mode_pref("local", SheetMode::vertical);
  auto sheet = host.add("overlay-local", {253, 458}, {0, 311});
  sheet->handle = 7;
  install_overlay_subclass(host, *sheet, Side::local);
  install_overlay_subclass(host, *sheet, Side::local);
  EXPECT_EQ(sheet->hook_requests, 1);  // once per window
  EXPECT_EQ(host.registry.side_of(7), Side::local);
  ASSERT_TRUE(sheet->hook);

  // Hovering: the border shows its edge, the inside is the page's.
  const auto border = sheet->pointer(Kind::motion, 251, 200);
  EXPECT_TRUE(border.taken);
  EXPECT_EQ(border.cursor, DragEdge::right);
  EXPECT_EQ(sheet->pointer(Kind::motion, 2, 456).cursor, DragEdge::bottom_left);
  const auto inside = sheet->pointer(Kind::motion, 100, 100);
  EXPECT_FALSE(inside.taken);
  EXPECT_EQ(inside.cursor, DragEdge::none);
  EXPECT_FALSE(sheet->pointer(Kind::press, 100, 100).taken);
  EXPECT_FALSE(sheet->pointer(Kind::release, 100, 100).taken);
  EXPECT_FALSE(host.store.size_pref("local", SheetMode::vertical));

  // A press on the right edge is taken; the motion resizes keeping the
  // aspect; the release stores the width once.
  const auto press = sheet->pointer(Kind::press, 252, 200);
  EXPECT_TRUE(press.taken);
  EXPECT_EQ(press.cursor, DragEdge::right);
  const auto dragged = sheet->hook(SheetPointer{Kind::motion, 0, 0, 252 + 47, 530});
  EXPECT_TRUE(dragged.taken);
  EXPECT_EQ(sheet->inner, (WindowSize{300, 543}));
  EXPECT_EQ(sheet->pos, (WindowPoint{0, 311}));
  EXPECT_FALSE(host.store.size_pref("local", SheetMode::vertical));  // not before the release
  EXPECT_TRUE(sheet->pointer(Kind::release, 299, 219).taken);
  EXPECT_EQ(host.store.size_pref("local", SheetMode::vertical), (SheetSize{300, 543}));

  // The page's move request moves the window with the pointer; the place is
  // stored at the release.
  EXPECT_TRUE(sheet->hook(SheetPointer{Kind::move_request, 0, 0, 100, 400}).taken);
  EXPECT_TRUE(sheet->hook(SheetPointer{Kind::motion, 0, 0, 130, 390}).taken);
  EXPECT_EQ(sheet->pos, (WindowPoint{30, 301}));
  EXPECT_TRUE(sheet->hook(SheetPointer{Kind::release, 0, 0, 130, 390}).taken);
  EXPECT_EQ(host.store.position_pref("local", SheetMode::vertical), (SheetPosition{30, 301}));
  EXPECT_FALSE(sheet->hook(SheetPointer{Kind::motion, 100, 100, 200, 200}).taken);
  EXPECT_EQ(sheet->pos, (WindowPoint{30, 301}));  // a motion after the release moves nothing

  // A collapsed square shows no border and takes no resize, but moves.
  collapse_overlay(host, *sheet, true, 1.0);
  EXPECT_EQ(sheet->pointer(Kind::motion, 0, 0).cursor, DragEdge::none);
  EXPECT_FALSE(sheet->pointer(Kind::press, 0, 0).taken);
  EXPECT_TRUE(sheet->hook(SheetPointer{Kind::move_request, 0, 0, 40, 310}).taken);
}

// The looks after a layout never undo the user's own drag: from the press
// until the next layout, the sheets count as placed; that layout ends it.
TEST(Drag, TheUsersPlacementStandsUntilTheNextLayout) {
  using Kind = SheetPointer::Kind;
  FakeOverlayHost host;
  host.store.set_mode_pref("local", SheetMode::vertical);
  auto local = host.add("overlay-local", {100, 100});
  auto opp = host.add("overlay-opponent", {100, 100});
  local->handle = 7;
  install_overlay_subclass(host, *local, Side::local);
  ASSERT_TRUE(local->hook);
  layout_match_overlays(host, full_hd());
  ASSERT_EQ(local->pos, (WindowPoint{0, 311}));
  ASSERT_TRUE(sheets_in_place(host, full_hd()));

  // A resize from the left edge moves and sizes the sheet away from its
  // layout, during the drag and after the release.
  EXPECT_TRUE(local->pointer(Kind::press, 1, 200).taken);
  local->hook(SheetPointer{Kind::motion, 0, 0, 1 - 40, 511});
  EXPECT_NE(local->pos, (WindowPoint{0, 311}));
  EXPECT_TRUE(sheets_in_place(host, full_hd()));
  local->hook(SheetPointer{Kind::release, 0, 0, 1 - 40, 511});
  EXPECT_TRUE(sheets_in_place(host, full_hd()));

  // A layout takes the sheets back into its care.
  layout_match_overlays(host, full_hd());
  EXPECT_TRUE(sheets_in_place(host, full_hd()));
  opp->pos.x -= 50;
  EXPECT_FALSE(sheets_in_place(host, full_hd()));
}

// While the user's placement of one sheet stands, the other sheet is still
// looked at: moved away by another program, it is found out of place and put
// back, and the user's sheet stays where the user left it.
TEST(Drag, TheOtherSheetIsStillPutBackWhileOneIsUserPlaced) {
  using Kind = SheetPointer::Kind;
  for (const Side dragged : {Side::local, Side::opponent}) {
    SCOPED_TRACE(side_name(dragged));
    FakeOverlayHost host;
    auto local = host.add("overlay-local", {100, 100});
    auto opp = host.add("overlay-opponent", {100, 100});
    auto& mine = dragged == Side::local ? *local : *opp;
    auto& other = dragged == Side::local ? *opp : *local;
    mine.handle = 7;
    install_overlay_subclass(host, mine, dragged);
    ASSERT_TRUE(mine.hook);
    layout_match_overlays(host, full_hd());
    const WindowPoint other_at = other.pos;
    ASSERT_TRUE(sheets_in_place(host, full_hd()));

    EXPECT_TRUE(mine.hook(SheetPointer{Kind::move_request, 0, 0, 300, 400}).taken);
    mine.hook(SheetPointer{Kind::motion, 0, 0, 340, 380});
    mine.hook(SheetPointer{Kind::release, 0, 0, 340, 380});
    const WindowPoint mine_at = mine.pos;
    ASSERT_TRUE(sheets_in_place(host, full_hd()));

    other.pos.x -= 50;
    EXPECT_FALSE(sheets_in_place(host, full_hd()));
    put_back_sheets(host, full_hd());
    EXPECT_EQ(other.pos, other_at);
    EXPECT_EQ(mine.pos, mine_at);
    EXPECT_TRUE(sheets_in_place(host, full_hd()));
  }
}

TEST(Drag, AWindowThatRefusesTheFeedIsTriedAgainByItsHole) {
  FakeOverlayHost host;
  auto sheet = host.add("overlay-opponent", {590, 199}, {1000, 500});
  sheet->handle = 9;
  sheet->refuse_hook = true;
  install_overlay_subclass(host, *sheet, Side::opponent);
  EXPECT_EQ(sheet->hook_requests, 1);
  sheet->refuse_hook = false;
  set_overlay_hole(host, *sheet, 10, 10, 100, 50, 1.0, false);
  EXPECT_EQ(sheet->hook_requests, 2);
  EXPECT_TRUE(sheet->hook);
  set_overlay_hole(host, *sheet, 10, 10, 100, 50, 1.0, false);
  EXPECT_EQ(sheet->hook_requests, 2);
  // No native window yet: nothing is marked, so a later call installs it.
  auto late = host.add("overlay-local", {253, 458});
  install_overlay_subclass(host, *late, Side::local);
  EXPECT_EQ(late->hook_requests, 0);
}

TEST(Commands, ChecksAndReplies) {
  auto host = std::make_shared<FakeOverlayHost>();
  struct Case { std::string side, mode; std::optional<uint32_t> width; std::string error; };
  const Case cases[] = {
      {"Local", "vertical", 300, "Unknown overlay side: Local"},
      {"nobody", "vertical", 5000, "Unknown overlay side: nobody"},
      {"local", "diagonal", 300, "Unknown overlay mode: diagonal"},
      {"local", "vertical", 159, "Your vertical sheet is 160\xE2\x80\x93" "620 px wide."},
      {"local", "vertical", 621, "Your vertical sheet is 160\xE2\x80\x93" "620 px wide."},
      {"local", "horizontal", 372, "Your horizontal sheet is 373\xE2\x80\x93" "1447 px wide."},
      {"opponent", "horizontal", 1448,
       "The opponent's horizontal sheet is 373\xE2\x80\x93" "1447 px wide."},
      {"opponent", "vertical", 159, "The opponent's vertical sheet is 160\xE2\x80\x93" "620 px wide."},
      {"local", "vertical", 160, ""},
      {"local", "vertical", 620, ""},
      {"local", "horizontal", 1447, ""},
  };
  for (const auto& c : cases) {
    auto r = set_overlay_width_command(host, c.side, c.mode, c.width);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.mode << *c.width;
      EXPECT_EQ((*r)["local"][c.mode]["width"], *c.width);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.message(), c.error);
    }
  }
  auto cleared = set_overlay_width_command(host, "local", "vertical", std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE((*cleared)["local"]["vertical"]["width"].is_null());

  EXPECT_EQ(set_overlay_mode_command(host, "opponent ", "vertical").message(),
            "Unknown overlay side: opponent ");
  auto mode = set_overlay_mode_command(host, "opponent", "vertical");
  ASSERT_TRUE(mode);
  EXPECT_EQ((*mode)["opponent"]["mode"], "vertical");
  auto pos = set_overlay_position_command(host, "opponent", "vertical", -20, 30);
  ASSERT_TRUE(pos);
  EXPECT_EQ((*pos)["opponent"]["vertical"]["x"], -20);
  auto reset = reset_overlay_size_command(host);
  ASSERT_TRUE(reset);
  EXPECT_EQ(to_compact(*reset), to_compact(overlay_settings_json(OverlayPrefs{}, std::nullopt)));
  // Every setting ends with one layout event, after the layout.
  size_t events = 0;
  for (const auto& line : host->log) events += line == "emit overlay-layout null";
  EXPECT_EQ(events, 7u);  // three widths, the cleared width, mode, position, reset

  auto sheet = host->add("overlay-local", {590, 199});
  host->log.clear();
  EXPECT_TRUE(fit_overlay_command(*host)->is_null());
  EXPECT_FALSE(host->log.empty());
  EXPECT_TRUE(set_overlay_collapsed_command(*host, *sheet, true, 2.0)->is_null());
  EXPECT_EQ(sheet->inner, (WindowSize{56, 56}));
  EXPECT_TRUE(set_overlay_hit_region_command(*host, *sheet, 0, 0, 0, 0, 1, false)->is_null());
}

}  // namespace
}  // namespace qm::overlay

#include "shell/command_table.h"

namespace qm::overlay {
namespace {

shell::Reply call(const shell::CommandTable& table, const std::string& name, const char* args,
           const std::string& window = "overlay-local") {
  shell::Reply out = make_error("no answer");
  shell::Responder responder([&out](shell::Reply r) { out = std::move(r); });
  EXPECT_TRUE(table.dispatch(name, Json::parse(args), shell::CommandContext{window}, responder));
  return out;
}

TEST(CommandTable, OverlayCommandsReadTheirArguments) {
  auto host = std::make_shared<test::FakeOverlayHost>();
  auto sheet = host->add("overlay-local", {590, 199});
  shell::CommandTable table;
  register_overlay_commands(table, host);
  for (const char* name : {"get_overlay_settings", "set_overlay_mode", "set_overlay_width",
                           "set_overlay_position", "reset_overlay_size", "fit_overlay",
                           "set_overlay_collapsed", "set_overlay_hit_region"}) {
    EXPECT_TRUE(table.contains(name)) << name;
  }
  EXPECT_EQ(call(table, "set_overlay_mode", "{}").message().find("invalid args `side`"), 0u);
  EXPECT_EQ(call(table, "set_overlay_mode", R"({"side":"Local","mode":"x"})").message(),
            "Unknown overlay side: Local");
  auto width = call(table, "set_overlay_width", R"({"side":"local","mode":"vertical","width":300})");
  ASSERT_TRUE(width);
  EXPECT_EQ((*width)["local"]["vertical"]["width"], 300);
  // No width key: the stored width is forgotten.
  auto cleared = call(table, "set_overlay_width", R"({"side":"local","mode":"vertical"})");
  ASSERT_TRUE(cleared);
  EXPECT_TRUE((*cleared)["local"]["vertical"]["width"].is_null());
  EXPECT_EQ(call(table, "set_overlay_position", R"({"side":"local","mode":"vertical","x":1.5,"y":0})")
                .message()
                .find("invalid args `x`"),
            0u);
  ASSERT_TRUE(call(table, "set_overlay_position", R"({"side":"local","mode":"vertical","x":-4,"y":0})"));
  EXPECT_EQ(call(table, "set_overlay_collapsed", R"({"collapsed":"true","dpr":1})").message().find(
                "invalid args `collapsed`"),
            0u);
  EXPECT_TRUE(call(table, "set_overlay_collapsed", R"({"collapsed":true,"dpr":1})")->is_null());
  EXPECT_EQ(sheet->inner, (WindowSize{28, 28}));
  EXPECT_TRUE(call(table, "set_overlay_hit_region",
                   R"({"x":1,"y":2,"width":3,"height":4,"dpr":1,"suspend":false})", "settings")
                  ->is_null());
  EXPECT_TRUE(call(table, "fit_overlay", "{}")->is_null());
  EXPECT_TRUE(call(table, "get_overlay_settings", "{}")->is_object());
}

}  // namespace
}  // namespace qm::overlay
