#include "screen/overlay_placement.h"

#include <algorithm>
#include <limits>

namespace bml::screen {

std::optional<OverlayPlacement> quarter_placement(std::optional<MonitorArea> current,
                                                  std::optional<MonitorArea> primary) {
  const std::optional<MonitorArea>& m = current ? current : primary;
  if (!m) return std::nullopt;
  OverlayPlacement p;
  p.width = std::max(m->width / 2, kOverlayMinSide);
  p.height = std::max(m->height / 2, kOverlayMinSide);
  // In 64 bits: a monitor near the edge of the coordinate space must not wrap around.
  const std::int64_t x = std::int64_t{m->x} + m->width - p.width;
  p.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      x, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  p.y = m->y;
  return p;
}

void place_overlay_quarter(OverlayWindow& window) {
  std::optional<MonitorArea> current = window.current_monitor();
  std::optional<MonitorArea> primary;
  if (!current) primary = window.primary_monitor();
  auto placement = quarter_placement(current, primary);
  if (!placement) return;
  window.set_size(placement->width, placement->height);
  window.set_position(placement->x, placement->y);
}

}  // namespace bml::screen
