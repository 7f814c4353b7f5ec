// The click-through hole and the resize drag against real windows: Xvfb with
// openbox, the fake game and a plain X window as the sheet (run through
// tests/fakes/with_openbox.sh).

// GoogleTest and the program's headers come before Xlib, which defines None
// and Status as macros.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "fakes/fake_game_process.h"
#include "overlay/sheet_controls.h"
#include "overlay/sheet_drag.h"
#include "overlay/real_window_host.h"
#include "test_support/temp_dir.h"

#include <X11/extensions/shape.h>

#include "overlay/x11_sheet_window.h"

namespace qm::overlay {
namespace {

using X11Host = test::RealWindowHost;

bool eventually(const std::function<bool()>& check, int timeout_ms = 3000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (check()) return true;
    usleep(20000);
  }
  return check();
}

int64_t shape_area(Display* d, Window w, int kind, std::vector<XRectangle>* out = nullptr) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, kind, &count, &ordering);
  int64_t area = 0;
  for (int i = 0; i < count; ++i) {
    area += int64_t{rects[i].width} * rects[i].height;
    if (out) out->push_back(rects[i]);
  }
  if (rects) XFree(rects);
  return area;
}

// Keeps a window above the others, as the overlays are while the game is in
// front (a click on the game raises it), and waits until that holds.
void keep_above(Window w) {
  test::run_output("timeout 10 wmctrl -i -r " + std::to_string(w) + " -b add,above");
  for (int i = 0; i < 100; ++i) {
    if (test::run_output("xprop -id " + std::to_string(w) + " _NET_WM_STATE")
            .find("_NET_WM_STATE_ABOVE") != std::string::npos) {
      return;
    }
    usleep(20000);
  }
}

class OverlayX11 : public ::testing::Test {
 protected:
  // One connection for the whole run: a connection opened after another was
  // closed can get its window ids again, and a window manager still busy with
  // the old window would take the new one for it.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    static Display* shared = XOpenDisplay(nullptr);
    d = shared;
    if (d) XSync(d, True);  // events of earlier tests' windows are dropped
  }
  // Handles the sheet's pointer events as the shell would feed them to the drag.
  void pump(SheetDrag& drag, X11Host& host, test::X11SheetWindow& sheet, int timeout_ms,
            const std::function<bool()>& done) {
    for (int waited = 0; waited < timeout_ms && !done(); waited += 10) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        seen += std::to_string(ev.type) + " ";
        if (ev.type == ButtonPress && ev.xbutton.window == sheet.xid()) {
          ++presses;
          drag.press(host, sheet, ev.xbutton.x, ev.xbutton.y, ev.xbutton.x_root, ev.xbutton.y_root);
        } else if (ev.type == MotionNotify && drag.active()) {
          drag.motion(host, sheet, ev.xmotion.x_root, ev.xmotion.y_root);
        } else if (ev.type == ButtonRelease) {
          ++releases;
          drag.release(host, sheet);
        }
      }
      usleep(10000);
    }
  }
  Display* d = nullptr;
  int presses = 0;
  int releases = 0;
  std::string seen;
  test::TempDir dir;
};

TEST_F(OverlayX11, HoleShowsInTheShapeAndLetsClicksReachTheGame) {
  QM_NEED_DISPLAY();
  ASSERT_NE(d, nullptr);
  test::FakeGameProcess game(QM_FAKE_GAME, dir.path(), "CorvaneTCG.exe", "1280x720+0+0");
  ASSERT_TRUE(game.ok());
  auto host = std::make_shared<X11Host>();
  auto sheet = std::make_shared<test::X11SheetWindow>(d, "overlay-local", 200, 150, 400, 300);
  host->add(sheet);
  ASSERT_TRUE(sheet->wait_size({400, 300}));
  ASSERT_TRUE(sheet->wait_placed({200, 150}));
  keep_above(sheet->xid());

  set_overlay_hole(*host, *sheet, 50, 40, 200, 100, 1.0, false);
  std::vector<XRectangle> bounding;
  EXPECT_EQ(shape_area(d, sheet->xid(), ShapeBounding, &bounding), 400 * 300 - 200 * 100);
  EXPECT_EQ(shape_area(d, sheet->xid(), ShapeInput), 400 * 300 - 200 * 100);
  for (const auto& r : bounding) {  // no rectangle covers the hole
    EXPECT_FALSE(r.x <= 100 && 100 < r.x + r.width && r.y <= 60 && 60 < r.y + r.height);
  }
  const std::string shape_text = test::run_output("xwininfo -shape -id " + std::to_string(sheet->xid()));
  EXPECT_NE(shape_text.find("Window shape extents:  400x300+0+0"), std::string::npos) << shape_text;

  const auto origin = sheet->client_origin();
  ASSERT_TRUE(origin);
  // A click in the hole reaches the game beneath.
  const int hx = origin->x + 150;
  const int hy = origin->y + 90;
  test::run_output("timeout 10 xdotool mousemove --sync " + std::to_string(hx) + " " + std::to_string(hy) +
                   " click 1");
  const auto click = game.wait_line("click ", 3000);
  ASSERT_TRUE(click) << "the click in the hole did not reach the game";
  std::istringstream fields(click->substr(6));
  int cx = 0, cy = 0, rx = 0, ry = 0;
  fields >> cx >> cy >> rx >> ry;
  EXPECT_EQ(rx, hx);
  EXPECT_EQ(ry, hy);

  // A click on the sheet outside the hole stays with the sheet.
  test::run_output("timeout 10 xdotool mousemove --sync " + std::to_string(origin->x + 20) + " " +
                   std::to_string(origin->y + 20) + " click 1");
  EXPECT_FALSE(game.wait_line("click ", 500));

  // Suspended: drawn whole, clicks still pass.
  set_overlay_hole(*host, *sheet, 50, 40, 200, 100, 1.0, true);
  EXPECT_EQ(shape_area(d, sheet->xid(), ShapeBounding), 400 * 300);
  EXPECT_EQ(shape_area(d, sheet->xid(), ShapeInput), 400 * 300 - 200 * 100);
  // Forgotten: whole again.
  set_overlay_hole(*host, *sheet, 0, 0, 0, 0, 1.0, false);
  EXPECT_EQ(shape_area(d, sheet->xid(), ShapeInput), 400 * 300);
}

TEST_F(OverlayX11, CollapseToTheSquareAndBackToThePixel) {
  QM_NEED_DISPLAY();
  ASSERT_NE(d, nullptr);
  X11Host host;
  test::X11SheetWindow sheet(d, "overlay-opponent", 1000, 200, 590, 199);
  ASSERT_TRUE(sheet.wait_size({590, 199}));
  ASSERT_TRUE(sheet.wait_placed({1000, 200}));
  sheet.set_min_inner_size({373, 126});  // as the layout leaves it
  collapse_overlay(host, sheet, true, 1.0);
  EXPECT_TRUE(sheet.wait_size({28, 28}));
  EXPECT_TRUE(eventually([&] { return sheet.client_origin() == WindowPoint{1000 + 590 - 28, 200}; }));
  collapse_overlay(host, sheet, false, 1.0);
  EXPECT_TRUE(sheet.wait_size({590, 199}));
  EXPECT_TRUE(eventually([&] { return sheet.client_origin() == WindowPoint{1000, 200}; }));
}

TEST_F(OverlayX11, BadgeOutlineCutsTheBottomRightCorner) {
  QM_NEED_DISPLAY();
  ASSERT_NE(d, nullptr);
  X11Host host;
  test::X11SheetWindow badge(d, "overlay-minimal", 40, 40, 283, 58);
  ASSERT_TRUE(badge.wait_size({283, 58}))
      << "the badge is " << badge.inner_size().value_or(WindowSize{}).width << " x "
      << badge.inner_size().value_or(WindowSize{}).height;
  shape_minimal_overlay(host, badge, 283, 58);
  for (int kind : {ShapeBounding, ShapeInput}) {
    std::vector<XRectangle> rects;
    const int64_t area = shape_area(d, badge.xid(), kind, &rects);
    EXPECT_LT(area, 283 * 58);
    EXPECT_GT(area, 283 * 58 - 20 * 20);
    auto inside = [&](int x, int y) {
      for (const auto& r : rects) {
        if (r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height) return true;
      }
      return false;
    };
    EXPECT_TRUE(inside(0, 0));
    EXPECT_TRUE(inside(282, 30));
    EXPECT_TRUE(inside(250, 57));
    EXPECT_FALSE(inside(282, 57));
  }
}

TEST_F(OverlayX11, RightEdgeDragEndsAtTheAspectKeptSizeAndStoresTheWidth) {
  QM_NEED_DISPLAY();
  ASSERT_NE(d, nullptr);
  auto host = std::make_shared<X11Host>();
  host->store.load(std::nullopt, dir.path());
  host->store.set_mode_pref("local", SheetMode::vertical);
  auto sheet = std::make_shared<test::X11SheetWindow>(d, "overlay-local", 300, 100, 253, 458);
  host->add(sheet);
  ASSERT_TRUE(sheet->wait_size({253, 458}));
  keep_above(sheet->xid());
  ASSERT_TRUE(sheet->wait_placed({300, 100}));
  // A hole over most of the sheet: its right edge still takes the drag.
  set_overlay_hole(*host, *sheet, 0, 0, 253, 458, 1.0, false);
  const auto origin = sheet->client_origin();
  ASSERT_TRUE(origin);
  const int ex = origin->x + 251;
  const int ey = origin->y + 200;
  SheetDrag drag;
  test::run_output("timeout 10 xdotool mousemove --sync " + std::to_string(ex) + " " + std::to_string(ey) +
                   " mousedown 1 mousemove --sync " + std::to_string(ex + 20) + " " +
                   std::to_string(ey + 5) + " mousemove --sync " + std::to_string(ex + 47) + " " +
                   std::to_string(ey + 9) + " mouseup 1");
  pump(drag, *host, *sheet, 3000, [&] { return releases > 0; });
  EXPECT_EQ(presses, 1) << "events seen: " << seen;
  ASSERT_EQ(releases, 1);
  EXPECT_TRUE(sheet->wait_size({300, 543}));
  const auto left = sheet->client_origin();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->x, origin->x);  // the left edge stays
  EXPECT_EQ(left->y, origin->y);

  std::ifstream file(dir.path() / "overlay.json");
  std::stringstream text;
  text << file.rdbuf();
  const OverlayPrefs saved = parse_overlay_prefs(text.str());
  EXPECT_EQ(saved.local.vertical.size, (SheetSize{300, 543}));
  EXPECT_EQ(saved.local.mode, SheetMode::vertical);
}

}  // namespace
}  // namespace qm::overlay
