// Prints where a window lets the mouse through: the box around the part of
// its client area that its input shape leaves out, as "X Y WIDTH HEIGHT" in
// window coordinates. Prints nothing and exits 1 when the input shape covers
// the whole window. Usage: qm_input_hole WINDOW_ID

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qm_input_hole WINDOW_ID\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Window w = std::strtoul(argv[1], nullptr, 0);
  Window root = 0;
  int gx = 0, gy = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, w, &root, &gx, &gy, &width, &height, &border, &depth)) return 2;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  std::vector<int> xs{0, static_cast<int>(width)};
  std::vector<int> ys{0, static_cast<int>(height)};
  for (int i = 0; i < count; ++i) {
    xs.push_back(rects[i].x);
    xs.push_back(rects[i].x + rects[i].width);
    ys.push_back(rects[i].y);
    ys.push_back(rects[i].y + rects[i].height);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  auto covered = [&](int x, int y) {
    for (int i = 0; i < count; ++i) {
      if (rects[i].x <= x && x < rects[i].x + rects[i].width && rects[i].y <= y &&
          y < rects[i].y + rects[i].height) {
        return true;
      }
    }
    return false;
  };
  int left = static_cast<int>(width), top = static_cast<int>(height), right = 0, bottom = 0;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
      const int x0 = std::max(xs[i], 0), x1 = std::min(xs[i + 1], static_cast<int>(width));
      const int y0 = std::max(ys[j], 0), y1 = std::min(ys[j + 1], static_cast<int>(height));
      if (x1 <= x0 || y1 <= y0 || covered(x0, y0)) continue;
      left = std::min(left, x0);
      top = std::min(top, y0);
      right = std::max(right, x1);
      bottom = std::max(bottom, y1);
    }
  }
  if (rects) XFree(rects);
  XCloseDisplay(d);
  if (right <= left || bottom <= top) return 1;
  std::printf("%d %d %d %d\n", left, top, right - left, bottom - top);
  return 0;
}
