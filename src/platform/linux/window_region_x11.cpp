// Window shapes with the X Shape extension: the bounding shape decides what is
// drawn, the input shape where the window takes the mouse.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <vector>

#include "platform/linux/x11_display.h"
#include "platform/window_region.h"

namespace qm::platform {
namespace {

bool shape_available(Display* d) {
  int event_base = 0;
  int error_base = 0;
  return XShapeQueryExtension(d, &event_base, &error_base) != 0;
}

void apply_shape(Display* d, Window w, int kind, const WindowShape& shape) {
  if (!shape) {
    XShapeCombineMask(d, w, kind, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> rects;
  rects.reserve(shape->size());
  for (const auto& r : *shape) {
    if (r.width <= 0 || r.height <= 0) continue;
    rects.push_back(XRectangle{static_cast<short>(r.x), static_cast<short>(r.y),
                               static_cast<unsigned short>(r.width),
                               static_cast<unsigned short>(r.height)});
  }
  XShapeCombineRectangles(d, w, kind, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          Unsorted);
}

}  // namespace

bool set_window_shapes(NativeWindow window, const WindowShape& bounding, const WindowShape& input) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0 || !shape_available(d)) return false;
  const Window w = static_cast<Window>(window);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return false;
  apply_shape(d, w, ShapeBounding, bounding);
  apply_shape(d, w, ShapeInput, input);
  XSync(d, False);
  return true;
}

bool set_window_polygon(NativeWindow window, const std::vector<RegionPoint>& points) {
  Display* d = x11::thread_display();
  if (d == nullptr || window == 0 || points.size() < 3 || !shape_available(d)) return false;
  const Window w = static_cast<Window>(window);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return false;
  std::vector<XPoint> xp;
  for (const auto& p : points) xp.push_back(XPoint{static_cast<short>(p.x), static_cast<short>(p.y)});
  Region region = XPolygonRegion(xp.data(), static_cast<int>(xp.size()), WindingRule);
  if (region == nullptr) return false;
  XShapeCombineRegion(d, w, ShapeBounding, 0, 0, region, ShapeSet);
  XShapeCombineRegion(d, w, ShapeInput, 0, 0, region, ShapeSet);
  XDestroyRegion(region);
  XSync(d, False);
  return true;
}

}  // namespace qm::platform
