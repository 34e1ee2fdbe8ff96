// What the screen tools ask of the display server: the monitor list and a capture of one
// monitor as 8-bit RGBA. Implementations: XCB with RandR (platform/linux/xcb_screen_source.*)
// and a scripted fake in tests. One instance belongs to one thread (an XCB connection is not
// shared); failures carry the server's or library's description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/app_error.h"

namespace bml::platform {

struct Display {
  std::uint32_t model = 0;  // EDID product code; 0 when the monitor reports none
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;  // pixels
  bool primary = false;
};

// Rows without padding, channels red, green, blue, alpha.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The active monitors in the server's order, at most 16. Fails with Io.
  virtual Result<std::vector<Display>> displays() = 0;
  // The monitor's rectangle of the composed screen. Fails with Io.
  virtual Result<RgbaImage> capture(const Display& display) = 0;
};

// The display server of $DISPLAY; the connection is opened on first use, so the instance may
// be made on one thread and used on another, but only ever by one.
std::unique_ptr<ScreenSource> open_x11_screen_source();

}  // namespace bml::platform
