// scan_screen against its baseline, a bare xcb_get_image of the same rectangle plus a libpng
// encode at the same level and filter, alternating in one run; then the watcher's CPU share at
// the default interval. Needs an X server with a 1920x1080 screen; the bench paints it first.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" build/test/bench/bml_screen_bench
#include <png.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_source.h"
#include "screen/png_encode.h"
#include "screen/scan.h"
#include "screen/watcher.h"
#include "util/base64.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  // The vector is a copy, so the caller's order stays. It must not be empty; with an even count
  // the upper of the two middle values is taken, index 2 of 4.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Bands of colour with "text" of noise in a fifth of the area, like a page of code.
void paint_root(xcb_connection_t* c, xcb_screen_t* s) {
  const int w = s->width_in_pixels, h = s->height_in_pixels;
  // The fixed seed gives the same noise on each run, so PNG sizes and times can be compared
  // between runs.
  std::mt19937 rng(7);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, s->root, 0, nullptr);
  // X limits the size of one request, so the picture goes up in strips. At 1920 pixels wide a
  // strip is 1920 * 64 * 4 = 491520 bytes.
  const int rows_per_put = 64;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(w) * rows_per_put * 4);
  for (int y0 = 0; y0 < h; y0 += rows_per_put) {
    // The last strip may be shorter: 1080 rows make 16 strips of 64 and one of 56.
    const int rows = std::min(rows_per_put, h - y0);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &buf[(static_cast<std::size_t>(y) * w + x) * 4];
        const int yy = y0 + y;
        // Text falls on every other 18-row line, in four of five 9-pixel cells, and in the first
        // 520 of each 640 columns. A quarter of the pixels there, on average, become 220.
        const bool text = (yy / 18) % 2 == 0 && (x / 9) % 5 != 0 && x % 640 < 520;
        // The background steps up by 12 every 120 rows, from 30 to 126 on a screen 1080 rows high,
        // which fits a byte.
        const std::uint8_t base = static_cast<std::uint8_t>(30 + (yy / 120) * 12);
        const std::uint8_t v = text && (rng() & 3) == 0 ? 220 : base;
        p[0] = v;
        p[1] = static_cast<std::uint8_t>(v / 2 + 20);
        p[2] = static_cast<std::uint8_t>(255 - v);
        p[3] = 0;
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, gc, static_cast<std::uint16_t>(w),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0,
                  s->root_depth, static_cast<std::uint32_t>(buf.size() / rows_per_put * rows),
                  buf.data());
  }
  // Waiting for any reply makes the server work through the earlier requests first. The scan opens
  // a connection of its own, whose requests have no order against this one, so the painting must
  // be finished here.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct Sink {
  std::string bytes;
};

void encode_raw(const std::uint8_t* data, int w, int h) {
  // The PNG is gathered in memory and dropped, so no file access enters the baseline. The pixels
  // go in as they came from the server, four bytes each, with no conversion.
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &sink,
      [](png_structp p, png_bytep d, png_size_t n) {
        static_cast<Sink*>(png_get_io_ptr(p))->bytes.append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, bml::screen::kPngCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(data + static_cast<std::size_t>(y) * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int w = s->width_in_pixels, h = s->height_in_pixels;
  paint_root(c, s);

  std::vector<double> bare, scan, list_ms, capture_ms, encode_ms, b64_ms;
  std::size_t png_size = 0;
  // One round more than asked, because the first is dropped as warm-up: 15 rounds run the loop 16
  // times.
  for (int i = 0; i < rounds + 1; ++i) {
    auto t0 = Clock::now();
    auto* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, w, h, ~0u), nullptr);
    // The pixel data lies inside the reply, so the reply is freed after the encode.
    encode_raw(xcb_get_image_data(img), w, h);
    std::free(img);
    const double b = ms_since(t0);

    t0 = Clock::now();
    // Opening the source is inside the timed span, while the baseline reuses a connection that is
    // already open.
    auto source = bml::platform::open_x11_screen_source();
    auto text = bml::screen::scan_monitor(*source, std::nullopt);
    // The clock is read before the result is checked, so the check costs the figure nothing.
    const double sc = ms_since(t0);
    if (!text.ok()) {
      std::fprintf(stderr, "scan failed: %s\n", text.error().message().c_str());
      return 1;
    }
    // The same steps one by one, for their shares.
    auto t1 = Clock::now();
    // A fresh source makes this step pay for connecting again, as the whole scan above did.
    auto fresh = bml::platform::open_x11_screen_source();
    auto displays = fresh->displays();
    const double l = ms_since(t1);
    t1 = Clock::now();
    auto image = fresh->capture((*displays)[0]);
    const double cap = ms_since(t1);
    t1 = Clock::now();
    auto png = bml::screen::encode_png(*image);
    const double enc = ms_since(t1);
    t1 = Clock::now();
    auto b64 = bml::base64_encode(*png);
    const double bb = ms_since(t1);
    png_size = png->size();
    if (i == 0) continue;  // warm-up
    bare.push_back(b);
    scan.push_back(sc);
    list_ms.push_back(l);
    capture_ms.push_back(cap);
    encode_ms.push_back(enc);
    b64_ms.push_back(bb);
  }
  const double mb = median(bare), ms = median(scan);
  std::printf("screen %dx%d, PNG %zu bytes, %d rounds (medians)\n", w, h, png_size, rounds);
  std::printf("baseline get_image + libpng:  %.1f ms\n", mb);
  std::printf("scan_screen:                  %.1f ms  ratio %.2f (target <= 1.50)\n", ms, ms / mb);
  // The shares are of the sum of these four medians, not of the scan's own median, so they add up
  // to 100% apart from rounding.
  const double parts = median(list_ms) + median(capture_ms) + median(encode_ms) + median(b64_ms);
  std::printf(
      "  connect + monitor list %.1f ms (%.0f%%), capture + RGBA %.1f ms (%.0f%%), "
      "PNG %.1f ms (%.0f%%), base64 %.1f ms (%.0f%%)\n",
      median(list_ms), 100 * median(list_ms) / parts, median(capture_ms),
      100 * median(capture_ms) / parts, median(encode_ms), 100 * median(encode_ms) / parts,
      median(b64_ms), 100 * median(b64_ms) / parts);

  const double seconds = argc > 2 ? std::atof(argv[2]) : 12.0;
  int events = 0;
  bml::screen::Watcher watcher(
      {"bench", std::nullopt, bml::screen::watch_timing(std::nullopt, std::nullopt)},
      bml::platform::open_x11_screen_source, bml::screen::steady_watch_clock(),
      [&](const std::string&, const bml::Json&) { ++events; });
  // Read once the watcher has been constructed, so its construction is not counted. The main
  // thread sleeps through the span and adds next to nothing.
  const double cpu0 = cpu_seconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpu_seconds() - cpu0;
  // The wall time is measured because a sleep may run longer than asked. A CPU time of 0.3 s over
  // 12 s would print as 2.5%.
  const double wall = ms_since(wall0) / 1000;
  // The event count is a plain int that the callback changes, so it is read only after the watcher
  // has been joined.
  watcher.stop_and_join();
  std::printf(
      "watcher at the default interval: %.1f%% of one core over %.1f s (target <= 5%%), "
      "%d events\n",
      100 * cpu / wall, wall, events);
  xcb_disconnect(c);
  return 0;
}
