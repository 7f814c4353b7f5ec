#include "overlay_prefs/sheet_mode.h"

#include <cmath>
#include <limits>

namespace qm {

std::string_view sheet_mode_text(SheetMode mode) {
  return mode == SheetMode::vertical ? "vertical" : "horizontal";
}

std::optional<SheetMode> sheet_mode_from_text(std::string_view text) {
  if (text == "vertical") return SheetMode::vertical;
  if (text == "horizontal") return SheetMode::horizontal;
  return std::nullopt;
}

uint32_t mode_min_width(SheetMode mode) {
  return mode == SheetMode::vertical ? kVerticalMinWidth : kHorizontalMinWidth;
}

uint32_t mode_max_width(SheetMode mode) {
  return mode == SheetMode::vertical ? kVerticalMaxWidth : kHorizontalMaxWidth;
}

uint32_t mode_max_height(SheetMode mode) {
  return mode == SheetMode::vertical ? kVerticalMaxHeight : kHorizontalMaxHeight;
}

uint32_t round_to_u32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= 0.0) return 0;
  if (r >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(r);
}

int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(r);
}

uint32_t mode_height_for_width(SheetMode mode, uint32_t width) {
  const double ratio = mode == SheetMode::vertical ? 507.0 / 280.0 : 263.0 / 780.0;
  return round_to_u32(static_cast<double>(width) * ratio);
}

uint32_t clamp_mode_width(SheetMode mode, uint32_t width) {
  if (width < mode_min_width(mode)) return mode_min_width(mode);
  if (width > mode_max_width(mode)) return mode_max_width(mode);
  return width;
}

}  // namespace qm
