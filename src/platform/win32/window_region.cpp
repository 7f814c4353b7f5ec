// Window shapes with window regions. Windows has one region per window: it is
// what is drawn and what takes the mouse alike, so the input shape decides
// the region where one is given and the bounding shape only otherwise.

#include <vector>

#include "platform/window_region.h"
#include "platform/win32/window_handles.h"

namespace qm::platform {
namespace {

// The union of the rectangles, or null when none has an area (nothing at all
// is then shown): a region of zero size.
HRGN region_of(const std::vector<RegionRect>& rects) {
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  if (out == nullptr) return nullptr;
  for (const RegionRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    HRGN part = CreateRectRgn(r.x, r.y, r.x + r.width, r.y + r.height);
    if (part == nullptr) {
      DeleteObject(out);
      return nullptr;
    }
    const int combined = CombineRgn(out, out, part, RGN_OR);
    DeleteObject(part);
    if (combined == ERROR) {
      DeleteObject(out);
      return nullptr;
    }
  }
  return out;
}

// Sets the region; the system owns it once that worked.
bool apply(HWND window, HRGN region) {
  if (SetWindowRgn(window, region, TRUE) != 0) return true;
  if (region != nullptr) DeleteObject(region);
  return false;
}

}  // namespace

bool set_window_shapes(NativeWindow window, const WindowShape& bounding, const WindowShape& input) {
  const HWND hwnd = win32::hwnd(window);
  if (hwnd == nullptr || !IsWindow(hwnd)) return false;
  const WindowShape& shape = input ? input : bounding;
  if (!shape) return apply(hwnd, nullptr);
  HRGN region = region_of(*shape);
  if (region == nullptr) return false;
  return apply(hwnd, region);
}

bool set_window_polygon(NativeWindow window, const std::vector<RegionPoint>& points) {
  const HWND hwnd = win32::hwnd(window);
  if (hwnd == nullptr || points.size() < 3 || !IsWindow(hwnd)) return false;
  std::vector<POINT> corners;
  corners.reserve(points.size());
  for (const RegionPoint& p : points) corners.push_back(POINT{p.x, p.y});
  HRGN region = CreatePolygonRgn(corners.data(), static_cast<int>(corners.size()), WINDING);
  if (region == nullptr) return false;
  return apply(hwnd, region);
}

}  // namespace qm::platform
