// Every worked value of the overlay's sizing, placement, collapse, hole and
// resize rules, with no display.

#include "overlay/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qm::overlay {
namespace {

GameWindow game_at(int32_t x, int32_t y, int32_t w, int32_t h, int32_t work_h = 1040) {
  return GameWindow{true, x, y, w, h, 0, 0, 1920, work_h, 1};
}

TEST(OverlayWorkedValues, DefaultWidthsAndSheetSizes) {
  struct Case { uint32_t base; uint32_t vertical; uint32_t horizontal; };
  const Case cases[] = {{1080, 253, 590}, {720, 200, 467}, {1440, 337, 786}, {2160, 506, 1181},
                        {3000, 620, 1447}, {5000, 620, 1447}, {1040, 244, 569}, {0, 200, 467}};
  for (const auto& c : cases) {
    EXPECT_EQ(default_sheet_width(SheetMode::vertical, c.base), c.vertical) << c.base;
    EXPECT_EQ(default_sheet_width(SheetMode::horizontal, c.base), c.horizontal) << c.base;
  }
  EXPECT_EQ(sheet_size(SheetMode::horizontal, std::nullopt, 1080), (SheetSize{590, 199}));
  EXPECT_EQ(sheet_size(SheetMode::vertical, std::nullopt, 1080), (SheetSize{253, 458}));
  EXPECT_EQ(sheet_size(SheetMode::vertical, SheetSize{300, 543}, 1080), (SheetSize{300, 543}));
  EXPECT_NEAR(logical_pixels(590, 1.5), 393.333, 0.001);
  EXPECT_NEAR(logical_pixels(199, 1.5), 132.667, 0.001);

  // The base height: the game's client height when found, else the fallback's.
  const MonitorArea fb{0, 0, 1920, 1040, 1.0};
  EXPECT_EQ(base_height(game_at(0, 0, 1920, 1080), fb), 1080u);
  EXPECT_EQ(base_height(GameWindow{}, fb), 1040u);
  EXPECT_EQ(fallback_monitor_from(std::nullopt, std::nullopt), (MonitorArea{0, 0, 1920, 1040, 1.0}));
  const MonitorArea viewer{100, 0, 1280, 1000, 2.0};
  const MonitorArea primary{0, 0, 2560, 1400, 1.0};
  EXPECT_EQ(fallback_monitor_from(viewer, primary), viewer);
  EXPECT_EQ(fallback_monitor_from(std::nullopt, primary), primary);
}

TEST(OverlayWorkedValues, ModeHeightsAndLimits) {
  EXPECT_EQ(mode_height_for_width(SheetMode::vertical, 160), 290u);
  EXPECT_EQ(mode_height_for_width(SheetMode::vertical, 620), 1123u);
  EXPECT_EQ(mode_height_for_width(SheetMode::horizontal, 373), 126u);
  EXPECT_EQ(mode_height_for_width(SheetMode::horizontal, 1447), 488u);
  EXPECT_EQ(mode_height_for_width(SheetMode::vertical, 420), 761u);
  EXPECT_EQ(mode_height_for_width(SheetMode::horizontal, 390), 132u);
  EXPECT_EQ(sheet_min_size(SheetMode::vertical), (SheetSize{160, 290}));
  EXPECT_EQ(sheet_min_size(SheetMode::horizontal), (SheetSize{373, 126}));
}

TEST(OverlayWorkedValues, Badge) {
  struct Case { GameWindow game; SheetSize size; int32_t x; int32_t y; };
  const Case cases[] = {
      {game_at(0, 0, 1920, 1080), {283, 58}, 0, 72},
      {game_at(10, 20, 960, 540), {142, 29}, 10, 56},
      {game_at(0, 100, 355, 200), {99, 20}, 0, 113},  // ratio raised to 0.35; offset 13.33 -> 13
      {game_at(0, 0, 9000, 5000), {1132, 232}, 0, 333},
      {GameWindow{}, {283, 58}, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(badge_size(c.game), c.size) << c.game.height;
    const auto at = badge_position(c.game);
    EXPECT_EQ(at.x, c.x) << c.game.height;
    EXPECT_EQ(at.y, c.y) << c.game.height;
  }
  // The offset wraps in 32 bits.
  EXPECT_EQ(badge_position(game_at(0, std::numeric_limits<int32_t>::max(), 10, 1080)).y,
            std::numeric_limits<int32_t>::min() + 71);
  const auto outline = badge_outline(283, 58);
  const int32_t expect[5][2] = {{0, 0}, {283, 0}, {283, 38}, {263, 58}, {0, 58}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(outline[i].x, expect[i][0]);
    EXPECT_EQ(outline[i].y, expect[i][1]);
  }
  const auto half = badge_outline(142, 29);
  EXPECT_EQ(half[3].x, 132);  // 263 * 142 / 283 = 131.96
  EXPECT_EQ(half[2].y, 19);
}

TEST(OverlayWorkedValues, Placement) {
  const GameWindow g = game_at(0, 0, 1920, 1080);
  const MonitorArea fb{0, 0, 1920, 1040, 1.0};
  const Bounds b = layout_bounds(g, fb);
  struct Case {
    const char* name;
    Side side;
    SheetMode mode;
    int32_t w, h;
    GameWindow game;
    std::optional<SheetPosition> stored;
    int32_t x, y;
  };
  const GameWindow none{};
  const Bounds fb_bounds = layout_bounds(none, fb);
  const Case cases[] = {
      {"local horizontal", Side::local, SheetMode::horizontal, 590, 199, g, {}, 0, 0},
      {"opponent horizontal", Side::opponent, SheetMode::horizontal, 600, 229, g, {}, 1320, 0},
      {"vertical centred", Side::local, SheetMode::vertical, 253, 458, g, {}, 0, 311},
      {"vertical tall sheet lowered into the work area", Side::local, SheetMode::vertical, 620, 1123,
       g, {}, 0, 0},
      {"stored far left", Side::local, SheetMode::horizontal, 590, 199, g, SheetPosition{-5000, 40}, 0, 40},
      {"stored beyond the bottom", Side::opponent, SheetMode::vertical, 253, 458, g,
       SheetPosition{900, 900}, 900, 582},
      {"wider than the bounds", Side::opponent, SheetMode::horizontal, 2000, 199, g, {}, 0, 0},
      {"no game local", Side::local, SheetMode::horizontal, 590, 199, none, {}, 0, 0},
      {"no game opponent unclamped", Side::opponent, SheetMode::horizontal, 2000, 199, none, {}, -80, 0},
      {"no game vertical centred", Side::opponent, SheetMode::vertical, 253, 458, none, {}, 1667, 291},
      {"no game vertical never above top", Side::local, SheetMode::vertical, 620, 1123, none, {}, 0, 0},
  };
  for (const auto& c : cases) {
    const Bounds& bounds = c.game.found ? b : fb_bounds;
    const auto at = place_sheet(c.side, c.mode, c.w, c.h, bounds, c.game, c.stored);
    EXPECT_EQ(at.x, c.x) << c.name;
    EXPECT_EQ(at.y, c.y) << c.name;
  }
  // The game window's client area elsewhere on its monitor.
  const GameWindow moved{true, 300, 200, 1280, 720, 0, 0, 1920, 1040, 1};
  const auto opp = place_sheet(Side::opponent, SheetMode::vertical, 200, 362,
                               layout_bounds(moved, fb), moved, std::nullopt);
  EXPECT_EQ(opp.x, 300 + 1280 - 200);
  EXPECT_EQ(opp.y, 200 + (720 - 362) / 2);
}

TEST(OverlayWorkedValues, CollapsedSquare) {
  struct Case { double dpr; uint32_t size; };
  for (const Case c : {Case{0.5, 14}, Case{1, 28}, Case{1.5, 42}, Case{2, 56}, Case{4, 112}}) {
    EXPECT_EQ(collapsed_square_size(c.dpr), c.size) << c.dpr;
  }
  EXPECT_EQ(square_x(Side::opponent, 100, 590, 40), 650);  // x + 550
  EXPECT_EQ(square_x(Side::local, 100, 590, 40), 100);
  EXPECT_EQ(square_x(Side::opponent, 1330, 590, 28), 1892);
  EXPECT_FALSE(dpr_acceptable(0.4));
  EXPECT_FALSE(dpr_acceptable(4.5));
  EXPECT_FALSE(dpr_acceptable(std::nan("")));
  EXPECT_TRUE(dpr_acceptable(0.5));
  EXPECT_TRUE(dpr_acceptable(4.0));
}

TEST(OverlayWorkedValues, Hole) {
  const auto hole = hole_from_request(10, 20, 100, 50, 1.5);
  ASSERT_TRUE(hole);
  EXPECT_EQ(*hole, (OverlayHole{15, 30, 165, 105}));
  EXPECT_TRUE(hole->contains(164, 30));
  EXPECT_FALSE(hole->contains(165, 30));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(hole_from_request(10, 20, 0, 50, 1));
  EXPECT_FALSE(hole_from_request(10, 20, 100, -1, 1));
  EXPECT_FALSE(hole_from_request(10, 20, 100, 50, 0.4));
  EXPECT_FALSE(hole_from_request(10, 20, 100, 50, 4.5));
  EXPECT_FALSE(hole_from_request(std::nan(""), 20, 100, 50, 1));
  EXPECT_FALSE(hole_from_request(10, inf, 100, 50, 1));
  EXPECT_FALSE(hole_from_request(10, 20, 0.2, 50, 1));  // rounds to an empty hole

  // Shapes: the drawn hole is clamped to the client area; the input hole keeps
  // the resize border.
  const auto s = shapes_for_hole(OverlayHole{15, 30, 165, 105}, false, true, 400, 300);
  EXPECT_EQ(s.drawn, (OverlayHole{15, 30, 165, 105}));
  EXPECT_EQ(s.input, (OverlayHole{15, 30, 165, 105}));
  const auto big = shapes_for_hole(OverlayHole{-10, -10, 900, 900}, false, true, 400, 300);
  EXPECT_FALSE(big.drawn);  // covers all: drawn whole
  EXPECT_EQ(big.input, (OverlayHole{6, 6, 394, 294}));
  const auto suspended = shapes_for_hole(OverlayHole{15, 30, 165, 105}, true, true, 400, 300);
  EXPECT_FALSE(suspended.drawn);
  EXPECT_TRUE(suspended.input);
  EXPECT_EQ(shapes_for_hole(OverlayHole{15, 30, 165, 105}, false, false, 0, 0), SheetShapes{});
  const auto outside = shapes_for_hole(OverlayHole{500, 10, 600, 20}, false, true, 400, 300);
  EXPECT_FALSE(outside.drawn);
  EXPECT_FALSE(outside.input);

  // The client area less the hole as rectangles.
  const auto rects = shape_rects(OverlayHole{15, 30, 165, 105}, 400, 300);
  ASSERT_TRUE(rects);
  int64_t area = 0;
  for (const auto& r : *rects) area += int64_t{r.width} * r.height;
  EXPECT_EQ(area, 400 * 300 - 150 * 75);
  EXPECT_FALSE(shape_rects(std::nullopt, 400, 300));
}

TEST(OverlayWorkedValues, AspectKeptResize) {
  struct Case {
    const char* name;
    DragEdge edge;
    SheetMode mode;
    int32_t client_w, client_h;  // proposed client size
    int32_t fw, fh;
    uint32_t w, h;  // resulting client size
    bool keeps_right, keeps_bottom;
  };
  const Case cases[] = {
      {"right edge to 300", DragEdge::right, SheetMode::vertical, 300, 999, 0, 0, 300, 543, false, false},
      {"bottom edge to 600", DragEdge::bottom, SheetMode::vertical, 500, 600, 0, 0, 331, 599, false, false},
      {"bottom edge to 1200", DragEdge::bottom, SheetMode::vertical, 500, 1200, 0, 0, 620, 1123, false, false},
      {"top edge horizontal", DragEdge::top, SheetMode::horizontal, 500, 300, 0, 0, 890, 300, false, true},
      {"with a frame", DragEdge::right, SheetMode::vertical, 300, 10, 16, 39, 300, 543, false, false},
      {"left edge", DragEdge::left, SheetMode::vertical, 100, 10, 0, 0, 160, 290, true, false},
      {"top-left corner", DragEdge::top_left, SheetMode::horizontal, 5000, 10, 0, 0, 1447, 488, true, true},
      {"top edge vertical", DragEdge::top, SheetMode::vertical, 10, 600, 0, 0, 331, 599, false, true},
      {"unknown edge: height leads", DragEdge::none, SheetMode::vertical, 10, 600, 0, 0, 331, 599, false, false},
  };
  for (const auto& c : cases) {
    const WindowRect proposed{100, 200, 100 + c.client_w + c.fw, 200 + c.client_h + c.fh};
    const WindowRect r = constrain_sizing(c.edge, proposed, c.fw, c.fh, c.mode);
    EXPECT_EQ(static_cast<uint32_t>(r.right - r.left - c.fw), c.w) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(r.bottom - r.top - c.fh), c.h) << c.name;
    if (c.keeps_right) {
      EXPECT_EQ(r.right, proposed.right) << c.name;
    } else {
      EXPECT_EQ(r.left, proposed.left) << c.name;
    }
    if (c.keeps_bottom) {
      EXPECT_EQ(r.bottom, proposed.bottom) << c.name;
    } else {
      EXPECT_EQ(r.top, proposed.top) << c.name;
    }
  }
  EXPECT_EQ(edge_at(0, 100, 300, 543), DragEdge::left);
  EXPECT_EQ(edge_at(299, 100, 300, 543), DragEdge::right);
  EXPECT_EQ(edge_at(299, 542, 300, 543), DragEdge::bottom_right);
  EXPECT_EQ(edge_at(2, 2, 300, 543), DragEdge::top_left);
  EXPECT_EQ(edge_at(150, 200, 300, 543), DragEdge::none);
}

}  // namespace
}  // namespace qm::overlay
