#pragma once
// The two layouts of a match sheet and the sizes they allow. A sheet's height
// always follows from its width: 280 : 507 for the tall sheet, 780 : 263 for
// the wide strip.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

enum class SheetMode : uint8_t { vertical = 0, horizontal = 1 };

inline constexpr uint32_t kVerticalMinWidth = 160;
inline constexpr uint32_t kVerticalMaxWidth = 620;
inline constexpr uint32_t kHorizontalMinWidth = 373;
inline constexpr uint32_t kHorizontalMaxWidth = 1447;
// The tallest sheets (the heights at the largest widths).
inline constexpr uint32_t kVerticalMaxHeight = 1123;
inline constexpr uint32_t kHorizontalMaxHeight = 488;

std::string_view sheet_mode_text(SheetMode mode);
// "vertical" or "horizontal", compared exactly.
std::optional<SheetMode> sheet_mode_from_text(std::string_view text);

uint32_t mode_min_width(SheetMode mode);
uint32_t mode_max_width(SheetMode mode);
uint32_t mode_max_height(SheetMode mode);

// The nearest integer (halves away from zero) to a value, clamped into the
// unsigned 32-bit range; NaN gives 0.
uint32_t round_to_u32(double value);
// The same into the signed 32-bit range.
int32_t round_to_i32(double value);

// The height a sheet of this width has in this mode.
uint32_t mode_height_for_width(SheetMode mode, uint32_t width);

// The width clamped into the mode's limits.
uint32_t clamp_mode_width(SheetMode mode, uint32_t width);

}  // namespace qm
