// Screen commands against a real X server. They need $DISPLAY: ctest runs them under their
// own Xvfb (test "screen_x11", which sets BML_REQUIRE_DISPLAY so a missing display fails);
// in the plain unit run without a display they are skipped.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "png_decode.h"
#include "screen/xlib_monitors.h"
#include "store/store_fixture.h"
#include "util/base64.h"

namespace bml {
namespace {

using namespace std::chrono_literals;

// Runs the app's screen commands against a live X server while its own XCB connection paints the
// screen: a black root and white windows whose pixels and hashes are known in advance. The
// commands do not share this connection, so each drawing helper waits until the server has carried
// out its requests before a test scans.
class X11Screen : public testing::StoreFixture {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      // FAIL and GTEST_SKIP both return from here, so the connection stays null.
      if (std::getenv("BML_REQUIRE_DISPLAY") != nullptr) FAIL() << "no X display";
      GTEST_SKIP() << "needs an X display (ctest runs these under Xvfb)";
    }
    StoreFixture::SetUp();
    conn_ = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through the connection's error state and not by a null pointer.
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    ASSERT_EQ(std::system("xsetroot -solid black"), 0);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there is no connection to close. The watch is
    // stopped first, so it does not go on capturing while the windows vanish.
    if (conn_ != nullptr) {
      ok("screen_watch_stop");
      xcb_disconnect(conn_);  // its windows go with it
    }
  }

  // A white window over the black root (no window manager: placed as asked).
  xcb_window_t white_window(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
    xcb_window_t win = xcb_generate_id(conn_);
    // The values must follow the order of the mask bits, lowest first: background pixel, then
    // override-redirect. The latter keeps a window manager from moving the window.
    const std::uint32_t values[] = {screen_->white_pixel, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, win);
    sync();
    return win;
  }
  void move(xcb_window_t win, std::int16_t x) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x)};
    xcb_configure_window(conn_, win, XCB_CONFIG_WINDOW_X, values);
    sync();
  }
  // XCB buffers requests. Asking for a reply sends them, and as the server handles one
  // connection's requests in order, the earlier ones are done when the answer arrives. The reply
  // is allocated with malloc and must be freed.
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  platform::RgbaImage scan(Json args) {
    Json text = ok("scan_screen", std::move(args));
    auto bytes = base64_decode(text.get<std::string>());
    // ASSERT cannot be used in a function that returns a value, so failures are recorded and an
    // empty image is returned.
    EXPECT_TRUE(bytes.bytes);
    auto img = testing::decode_png(bytes.bytes.value_or(""));
    EXPECT_TRUE(img);
    return img.value_or(platform::RgbaImage{});
  }

  static std::array<std::uint8_t, 3> rgb_at(const platform::RgbaImage& img, std::uint32_t x,
                                            std::uint32_t y) {
    // Rows are packed without padding, four bytes a pixel. The coordinates are not checked, so
    // they must lie inside the image.
    const auto* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
    return {p[0], p[1], p[2]};
  }

  std::vector<testing::RecordingAppHandle::Event> watch_events() {
    std::vector<testing::RecordingAppHandle::Event> out;
    for (auto& e : app.events()) {
      // Keeps the events of run-x alone, so anything else the app sends cannot upset the counts
      // and positions the tests rely on.
      if (e.name == "screen:run-x:watch") out.push_back(e);
    }
    return out;
  }

  // Waits in real time for at least n events; more may have arrived by the time it returns.
  bool wait_for_events(std::size_t n, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (watch_events().size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(X11Screen, ScanDecodesToTheScreenSizeAndColour) {
  ASSERT_EQ(std::system("xsetroot -solid '#336699'"), 0);
  platform::RgbaImage img = scan({{"monitor", nullptr}});
  EXPECT_EQ(img.width, screen_->width_in_pixels);
  EXPECT_EQ(img.height, screen_->height_in_pixels);
  for (auto [x, y] :
       {std::pair{0u, 0u}, {img.width / 2, img.height / 2}, {img.width - 1, img.height - 1}}) {
    EXPECT_EQ(rgb_at(img, x, y), (std::array<std::uint8_t, 3>{0x33, 0x66, 0x99}));
  }
  // The window covers x 10 to 39 and y 20 to 59, so 10,20 and 39,59 are its corner pixels, while x
  // = 9 and x = 40 still show the root colour.
  white_window(10, 20, 30, 40);
  platform::RgbaImage with_window = scan(Json::object());
  EXPECT_EQ(rgb_at(with_window, 10, 20), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(with_window, 9, 20), (std::array<std::uint8_t, 3>{0x33, 0x66, 0x99}));
  EXPECT_EQ(rgb_at(with_window, 39, 59), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(with_window, 40, 59), (std::array<std::uint8_t, 3>{0x33, 0x66, 0x99}));
}

TEST_F(X11Screen, TwoMonitorsAreListedAndTheChoiceFollowsTheRule) {
  Json before = ok("screen_monitors");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["name"], "Display #0");
  EXPECT_EQ(before[0]["width"], screen_->width_in_pixels);

  testing::XlibMonitors monitors;
  // The left area starts at 0 and is 1200 wide; the right one starts at 1200, is 720 wide and is
  // the primary.
  ASSERT_TRUE(monitors.add("BML-LEFT", 0, 1200, false));
  ASSERT_TRUE(monitors.add("BML-RIGHT", 1200, 720, true));
  Json list = ok("screen_monitors");
  // The two are found by width because the order of the list is not assumed and both have the same
  // name.
  std::optional<std::uint64_t> left, right;
  for (const auto& m : list) {
    EXPECT_EQ(m["name"], "Display #0");
    EXPECT_EQ(m["height"], screen_->height_in_pixels);
    if (m["width"] == 1200) left = m["index"].get<std::uint64_t>();
    if (m["width"] == 720) {
      right = m["index"].get<std::uint64_t>();
      EXPECT_EQ(m["isPrimary"], true);
    }
  }
  ASSERT_TRUE(left && right) << list.dump();
  EXPECT_EQ(scan({{"monitor", *left}}).width, 1200u);
  EXPECT_EQ(scan({{"monitor", *right}}).width, 720u);
  EXPECT_EQ(scan(Json::object()).width, 720u) << "no index: the primary monitor";
  EXPECT_EQ(scan({{"monitor", 9}}).width, 720u) << "an index beyond the list: the primary";
}

TEST_F(X11Screen, TheWatcherSeesAChangeAndThenASettle) {
  const auto half = static_cast<std::uint16_t>(screen_->width_in_pixels / 2);
  xcb_window_t win = white_window(0, 0, half, screen_->height_in_pixels);
  // Zeros are raised to the floors of 700 and 300 ms, so a still screen settles on the second
  // picture.
  ok("screen_watch_start", {{"runId", "run-x"}, {"intervalMs", 0}, {"settleMs", 0}});
  ASSERT_TRUE(wait_for_events(1));
  // Bit 0 is the leftmost cell, so a white left half sets the low four bits of each row, 0x0f,
  // eight times over.
  EXPECT_EQ(watch_events()[0].payload.dump(),
            R"({"hash":"0f0f0f0f0f0f0f0f","revision":1,"settled":true})");
  // Moving the window by its own width whitens the right half: each row turns from 0x0f to 0xf0
  // and all 64 bits differ. That gives a change event, still at revision 1, and then a settle at
  // revision 2.
  move(win, static_cast<std::int16_t>(half));
  ASSERT_TRUE(wait_for_events(3));
  auto events = watch_events();
  EXPECT_EQ(events[1].payload.dump(),
            R"({"hash":"f0f0f0f0f0f0f0f0","revision":1,"settled":false})");
  EXPECT_EQ(events[2].payload.dump(), R"({"hash":"f0f0f0f0f0f0f0f0","revision":2,"settled":true})");

  Json snap = ok("screen_watch_snapshot", {{"includePrevious", true}});
  EXPECT_EQ(snap["hash"], "f0f0f0f0f0f0f0f0");
  EXPECT_EQ(snap["prevHash"], "0f0f0f0f0f0f0f0f");
  EXPECT_EQ(snap["revision"], 2);
  auto settled = testing::decode_png(*base64_decode(snap["pngBase64"].get<std::string>()).bytes);
  auto previous =
      testing::decode_png(*base64_decode(snap["prevPngBase64"].get<std::string>()).bytes);
  ASSERT_TRUE(settled && previous);
  // The settled picture shows the window after the move, the previous one before it, so their top
  // left pixels are black and white.
  EXPECT_EQ(rgb_at(*settled, 0, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(rgb_at(*settled, half, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(rgb_at(*previous, 0, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
  // A null flag counts as not asking for the previous picture.
  EXPECT_EQ(ok("screen_watch_snapshot", {{"includePrevious", nullptr}})["prevPngBase64"], nullptr);

  EXPECT_EQ(ok("screen_watch_stop"), nullptr);
  EXPECT_EQ(ok("screen_watch_snapshot"), nullptr);
}

}  // namespace
}  // namespace bml
