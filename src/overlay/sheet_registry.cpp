#include "overlay/sheet_registry.h"

namespace qm::overlay {
namespace {
size_t index(Side side) { return side == Side::local ? 0 : 1; }
}  // namespace

bool SheetRegistry::collapsed(Side side) const {
  std::lock_guard<std::mutex> guard(m_collapsed_lock);
  return m_collapsed[index(side)];
}

bool SheetRegistry::mark_collapsed(Side side) {
  std::lock_guard<std::mutex> guard(m_collapsed_lock);
  if (m_collapsed[index(side)]) return false;
  m_collapsed[index(side)] = true;
  return true;
}

bool SheetRegistry::clear_collapsed(Side side) {
  std::lock_guard<std::mutex> guard(m_collapsed_lock);
  if (!m_collapsed[index(side)]) return false;
  m_collapsed[index(side)] = false;
  return true;
}

void SheetRegistry::mark_user_placed(Side side) {
  std::lock_guard<std::mutex> guard(m_placed_lock);
  m_user_placed[index(side)] = true;
}

void SheetRegistry::clear_user_placed(Side side) {
  std::lock_guard<std::mutex> guard(m_placed_lock);
  m_user_placed[index(side)] = false;
}

bool SheetRegistry::user_placed(Side side) const {
  std::lock_guard<std::mutex> guard(m_placed_lock);
  return m_user_placed[index(side)];
}

void SheetRegistry::put_expanded(Side side, const ExpandedGeometry& geometry) {
  std::lock_guard<std::mutex> guard(m_expanded_lock);
  m_expanded[index(side)] = geometry;
}

std::optional<ExpandedGeometry> SheetRegistry::take_expanded(Side side) {
  std::lock_guard<std::mutex> guard(m_expanded_lock);
  auto out = m_expanded[index(side)];
  m_expanded[index(side)].reset();
  return out;
}

std::optional<ExpandedGeometry> SheetRegistry::expanded(Side side) const {
  std::lock_guard<std::mutex> guard(m_expanded_lock);
  return m_expanded[index(side)];
}

void SheetRegistry::update_expanded_position(Side side, int32_t x, int32_t y) {
  std::lock_guard<std::mutex> guard(m_expanded_lock);
  if (auto& e = m_expanded[index(side)]) {
    e->x = x;
    e->y = y;
  }
}

void SheetRegistry::update_expanded_size(Side side, uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> guard(m_expanded_lock);
  if (auto& e = m_expanded[index(side)]) {
    e->width = width;
    e->height = height;
  }
}

bool SheetRegistry::mark_hooked(platform::NativeWindow window) {
  std::lock_guard<std::mutex> guard(m_hooked_lock);
  return m_hooked.insert(window).second;
}

void SheetRegistry::unmark_hooked(platform::NativeWindow window) {
  std::lock_guard<std::mutex> guard(m_hooked_lock);
  m_hooked.erase(window);
}

void SheetRegistry::set_side(platform::NativeWindow window, Side side) {
  std::lock_guard<std::mutex> guard(m_sides_lock);
  m_sides.insert_or_assign(window, side);
}

std::optional<Side> SheetRegistry::side_of(platform::NativeWindow window) const {
  std::lock_guard<std::mutex> guard(m_sides_lock);
  auto it = m_sides.find(window);
  if (it == m_sides.end()) return std::nullopt;
  return it->second;
}

void SheetRegistry::set_hole(platform::NativeWindow window, const std::optional<OverlayHole>& hole) {
  std::lock_guard<std::mutex> guard(m_holes_lock);
  if (hole) {
    m_holes.insert_or_assign(window, *hole);
  } else {
    m_holes.erase(window);
  }
}

std::optional<OverlayHole> SheetRegistry::hole(platform::NativeWindow window) const {
  std::lock_guard<std::mutex> guard(m_holes_lock);
  auto it = m_holes.find(window);
  if (it == m_holes.end()) return std::nullopt;
  return it->second;
}

std::optional<SheetShapes> SheetRegistry::applied(platform::NativeWindow window) const {
  std::lock_guard<std::mutex> guard(m_applied_lock);
  auto it = m_applied.find(window);
  if (it == m_applied.end()) return std::nullopt;
  return it->second;
}

void SheetRegistry::set_applied(platform::NativeWindow window, const SheetShapes& shapes) {
  std::lock_guard<std::mutex> guard(m_applied_lock);
  m_applied.insert_or_assign(window, shapes);
}

void SheetRegistry::forget_applied(platform::NativeWindow window) {
  std::lock_guard<std::mutex> guard(m_applied_lock);
  m_applied.erase(window);
}

void SheetRegistry::forget_window(platform::NativeWindow window) {
  set_hole(window, std::nullopt);
  unmark_hooked(window);
  {
    std::lock_guard<std::mutex> guard(m_sides_lock);
    m_sides.erase(window);
  }
  forget_applied(window);
}

SheetRegistry& sheet_registry() {
  static SheetRegistry registry;
  return registry;
}

}  // namespace qm::overlay
