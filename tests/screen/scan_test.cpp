/*
 * Covers the path from the monitor list to a picture as text: choose a monitor, capture it, encode
 * it as PNG, then as Base64. The tests undo the last two steps and compare pixels, so any loss on
 * the way shows up. A script shared with the fake source sets its displays and frames, and
 * changing it between calls makes the same source fail in listing or in capture.
 */
#include "screen/scan.h"

#include <gtest/gtest.h>

#include "fakes/fake_screen_source.h"
#include "screen/png_decode.h"
#include "screen/png_encode.h"
#include "util/base64.h"

namespace bml::screen {
namespace {

using platform::Display;

TEST(PickMonitor, ChoosesTheIndexElseThePrimaryElseTheFirst) {
  // The fields are id, x, y, width, height and the primary flag.
  const std::vector<Display> two = {{1, 0, 0, 800, 600, false}, {2, 800, 0, 1024, 768, true}};
  const std::vector<Display> no_primary = {{1, 0, 0, 800, 600, false}, {2, 800, 0, 10, 10, false}};
  struct Case {
    const std::vector<Display>* list;
    std::optional<std::uint64_t> requested;
    std::optional<std::size_t> chosen;
  } cases[] = {
      {&two, 0, 0},        {&two, 1, 1},
      {&two, 5, 1},        {&two, std::nullopt, 1},
      {&no_primary, 9, 0}, {&no_primary, std::nullopt, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_monitor(*c.list, c.requested), c.chosen);
  EXPECT_EQ(pick_monitor({}, 0), std::nullopt);
  EXPECT_EQ(pick_monitor({}, std::nullopt), std::nullopt);
}

TEST(ListMonitors, NamesByModelAndIndexesInListOrder) {
  auto script = std::make_shared<testing::ScreenScript>();
  // Two displays share id 0 and so share a name; only the index, which is the list position, tells
  // them apart.
  script->displays = {{0, 0, 0, 1920, 1080, false},
                      {0, 1920, 0, 2560, 1440, true},
                      {4660, 0, 1080, 800, 600, false}};
  testing::FakeScreenSource source(script);
  auto list = list_monitors(source);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->dump(),
            R"([{"index":0,"name":"Display #0","width":1920,"height":1080,"isPrimary":false},)"
            R"({"index":1,"name":"Display #0","width":2560,"height":1440,"isPrimary":true},)"
            R"({"index":2,"name":"Display #4660","width":800,"height":600,"isPrimary":false}])");
  // The second field of a frame makes the listing fail, the third makes the capture fail.
  script->frames = {{1, true}};
  auto failed = list_monitors(source);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "io error: enumerate monitors: server went away");
}

TEST(ScanMonitor, ReturnsTheBase64OfAPngOfTheChosenMonitor) {
  auto script = std::make_shared<testing::ScreenScript>();
  script->frames = {{0x00000000FFFFFFFFull}};
  testing::FakeScreenSource source(script);
  auto text = scan_monitor(source, std::nullopt);
  ASSERT_TRUE(text.ok()) << text.error().message();
  auto bytes = base64_decode(*text);
  ASSERT_TRUE(bytes.bytes);
  auto img = testing::decode_png(*bytes.bytes);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, testing::image_with_hash(0x00000000FFFFFFFFull).pixels);

  script->frames = {{1, false, true}};
  auto capture = scan_monitor(source, 0);
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error().message(), "io error: capture monitor: BadMatch");
  script->displays.clear();
  auto none = scan_monitor(source, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(none.error().inner(), "no monitor available to capture");
}

TEST(EncodePng, RoundTripsAndRefusesAnEmptyImage) {
  // The fourth pixel has alpha 0 but keeps its colour 10, 11, 12, so the round trip would expose
  // an encoder that multiplies colour by alpha or drops hidden colour.
  platform::RgbaImage img{3, 2, {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                                 10, 11, 12, 0,   13, 14, 15, 128, 16, 17, 18, 255}};
  auto png = encode_png(img);
  ASSERT_TRUE(png.ok());
  auto back = testing::decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->pixels, img.pixels);
  EXPECT_FALSE(encode_png(platform::RgbaImage{0, 0, {}}).ok());
}

}  // namespace
}  // namespace bml::screen
