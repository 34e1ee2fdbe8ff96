/*
 * Checks where the overlay goes: the top right corner of a monitor, at half its width and height
 * but at least 360 a side. The current monitor is asked first and the primary only if there is
 * none; with neither, the window is not touched. A fake window logs its calls as text, so one
 * comparison covers values and order.
 */
#include "screen/overlay_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bml::screen {
namespace {

// Records the operations in order; each monitor query answers what the test set.
class FakeOverlayWindow final : public OverlayWindow {
 public:
  // Left unset, these stand for a monitor that cannot be found.
  std::optional<MonitorArea> current, primary;
  std::vector<std::string> calls;

  std::optional<MonitorArea> current_monitor() override {
    calls.push_back("current");
    return current;
  }
  std::optional<MonitorArea> primary_monitor() override {
    calls.push_back("primary");
    return primary;
  }
  void set_size(std::uint32_t w, std::uint32_t h) override {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_position(std::int32_t x, std::int32_t y) override {
    calls.push_back("position " + std::to_string(x) + "," + std::to_string(y));
  }
};

TEST(QuarterPlacement, HalvesEachSideWithAFloorOf360) {
  struct Case {
    std::uint32_t side, half;
  } cases[] = {{700, 360}, {721, 360}, {722, 361}, {1920, 960}, {2880, 1440}};
  for (const auto& c : cases) {
    auto wide = quarter_placement(MonitorArea{0, 0, c.side, 2000}, std::nullopt);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, c.half) << c.side;
    EXPECT_EQ(wide->x, static_cast<std::int32_t>(c.side - c.half)) << c.side;
    auto tall = quarter_placement(std::nullopt, MonitorArea{0, 0, 2000, c.side});
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->height, c.half) << c.side;
  }
}

TEST(PlaceOverlayQuarter, UsesTheCurrentMonitor) {
  FakeOverlayWindow w;
  w.current = MonitorArea{1920, 0, 2560, 1440};
  w.primary = MonitorArea{0, 0, 1920, 1080};
  place_overlay_quarter(w);
  // The monitor's own offset counts: 1920 + 2560 - 1280 = 3200.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"current", "size 1280x720", "position 3200,0"}));
}

TEST(PlaceOverlayQuarter, FallsBackToThePrimaryMonitor) {
  FakeOverlayWindow w;
  w.primary = MonitorArea{-1280, 200, 1280, 1024};
  place_overlay_quarter(w);
  EXPECT_EQ(w.calls,
            (std::vector<std::string>{"current", "primary", "size 640x512", "position -640,200"}));
}

TEST(PlaceOverlayQuarter, LeavesTheWindowAloneWithoutAMonitor) {
  FakeOverlayWindow w;
  place_overlay_quarter(w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"current", "primary"}));
}

}  // namespace
}  // namespace bml::screen
