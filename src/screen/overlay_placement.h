// Where the overlay goes when the hotkey shows it or the page asks: half of its monitor's
// width and height (at least 360 physical pixels each), in the monitor's top-right corner.
// The monitor is the one the window is on, else the primary one; with neither, the window
// stays as it is. Everything here is in physical pixels; the window operations belong to the
// caller (the GTK shell in the app, a fake in tests). Main thread only, like the windows.
#pragma once

#include <cstdint>
#include <optional>

namespace bml::screen {

inline constexpr std::uint32_t kOverlayMinSide = 360;

struct MonitorArea {
  std::int32_t x = 0, y = 0;            // top-left corner
  std::uint32_t width = 0, height = 0;  // size
};

struct OverlayPlacement {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// The pure rule: none when neither monitor is known.
std::optional<OverlayPlacement> quarter_placement(std::optional<MonitorArea> current,
                                                  std::optional<MonitorArea> primary);

// What the rule needs of a window. Monitor queries that fail give none; failures of the
// setters are the implementation's to ignore.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual std::optional<MonitorArea> current_monitor() = 0;
  virtual std::optional<MonitorArea> primary_monitor() = 0;
  virtual void set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_position(std::int32_t x, std::int32_t y) = 0;
};

// Sizes, then places the window by the rule; asks for the primary monitor only when the
// current one is unknown.
void place_overlay_quarter(OverlayWindow& window);

}  // namespace bml::screen
