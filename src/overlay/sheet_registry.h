#pragma once
// The process-wide state the sheet windows share: which sides are collapsed,
// the geometry a collapsed sheet returns to, which sides the user has moved
// or resized since their last layout, and per native window its side,
// its click-through hole and the shapes last applied. Each map has its own
// lock, held only to read or change one entry.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "overlay/geometry.h"

namespace qm::overlay {

struct ExpandedGeometry {
  int32_t x = 0;  // outer top-left corner
  int32_t y = 0;
  uint32_t width = 0;  // inner size
  uint32_t height = 0;
  bool operator==(const ExpandedGeometry&) const = default;
};

class SheetRegistry {
 public:
  bool collapsed(Side side) const;
  // Marks the side collapsed; false when it already was.
  bool mark_collapsed(Side side);
  // Takes the mark away; false when the side was not collapsed.
  bool clear_collapsed(Side side);

  // A sheet the user drags stands where the user puts it until the next
  // layout: marked when a drag begins, unmarked by a layout of that side.
  void mark_user_placed(Side side);
  void clear_user_placed(Side side);
  bool user_placed(Side side) const;

  void put_expanded(Side side, const ExpandedGeometry& geometry);
  std::optional<ExpandedGeometry> take_expanded(Side side);
  std::optional<ExpandedGeometry> expanded(Side side) const;
  // Change an entry that exists; nothing otherwise.
  void update_expanded_position(Side side, int32_t x, int32_t y);
  void update_expanded_size(Side side, uint32_t width, uint32_t height);

  // Marks a window as handing its pointer to the drag; false when it already
  // was. `unmark_hooked` lets a later attempt try again.
  bool mark_hooked(platform::NativeWindow window);
  void unmark_hooked(platform::NativeWindow window);

  void set_side(platform::NativeWindow window, Side side);
  std::optional<Side> side_of(platform::NativeWindow window) const;

  void set_hole(platform::NativeWindow window, const std::optional<OverlayHole>& hole);
  std::optional<OverlayHole> hole(platform::NativeWindow window) const;

  std::optional<SheetShapes> applied(platform::NativeWindow window) const;
  void set_applied(platform::NativeWindow window, const SheetShapes& shapes);
  void forget_applied(platform::NativeWindow window);

  // A window that is gone: its hole, hook mark, side and applied shapes are
  // forgotten.
  void forget_window(platform::NativeWindow window);

 private:
  mutable std::mutex m_collapsed_lock;
  bool m_collapsed[2] = {false, false};
  mutable std::mutex m_placed_lock;
  bool m_user_placed[2] = {false, false};
  mutable std::mutex m_expanded_lock;
  std::optional<ExpandedGeometry> m_expanded[2];
  mutable std::mutex m_hooked_lock;
  std::unordered_set<platform::NativeWindow> m_hooked;
  mutable std::mutex m_sides_lock;
  std::unordered_map<platform::NativeWindow, Side> m_sides;
  mutable std::mutex m_holes_lock;
  std::unordered_map<platform::NativeWindow, OverlayHole> m_holes;
  mutable std::mutex m_applied_lock;
  std::unordered_map<platform::NativeWindow, SheetShapes> m_applied;
};

SheetRegistry& sheet_registry();

}  // namespace qm::overlay
