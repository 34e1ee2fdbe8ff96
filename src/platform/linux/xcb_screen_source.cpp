// The screen source over XCB: monitors from RandR 1.5, captures with GetImage of the root
// window in ZPixmap format, converted to RGBA through the root visual's colour masks.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen_source.h"

namespace bml::platform {

namespace {

// displays() stops at this count, so a longer monitor list is cut to its first sixteen entries
// without an error.
constexpr std::size_t kMaxDisplays = 16;

// XCB hands out replies as malloc'd blocks that the caller releases with free(), so the default
// deleter of unique_ptr would be wrong for them.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Takes ownership of err and frees it, so the caller must not use it afterwards. With a null err
// the text carries no error code.
std::string x_error_text(const char* what, xcb_generic_error_t* err) {
  std::string text = std::string(what) + " failed";
  if (err != nullptr) {
    text += " (X error " + std::to_string(err->error_code) + ")";
    std::free(err);
  }
  return text;
}

struct ChannelShift {
  std::uint32_t mask;
  int shift;  // of the mask's lowest bit
  int bits;
};

// Measures the run of set bits: 0xF800 gives shift 11 and bits 5. A zero mask has to leave early,
// because the first loop would never meet a set bit.
ChannelShift channel(std::uint32_t mask) {
  ChannelShift c{mask, 0, 0};
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1u) == 0) ++c.shift;
  while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1u) != 0) ++c.bits;
  return c;
}

// Brings a channel of any width to 0..255. Wider channels keep their top eight bits; narrower ones
// are scaled with rounding, so 5-bit 16 becomes (4080 + 15) / 31 = 132 and 31 becomes 255. An
// absent channel reads as 0.
std::uint8_t scale_to_8(std::uint32_t pixel, const ChannelShift& c) {
  if (c.bits == 0) return 0;
  std::uint32_t v = (pixel & c.mask) >> c.shift;
  if (c.bits >= 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
  const std::uint32_t max = (1u << c.bits) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// The first displays() or capture() opens the connection, and the destructor closes it. setup_ and
// screen_ point into memory the connection owns, so they must not be used after the disconnect.
// The members are not locked.
class XcbScreenSource final : public ScreenSource {
 public:
  ~XcbScreenSource() override {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }

  Result<std::vector<Display>> displays() override {
    if (auto st = connect(); !st.ok()) return st.error();
    std::vector<Display> out;
    // Without GetMonitors the whole root window is reported as one primary display at the origin.
    if (!randr15_) {
      out.push_back({0, 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, true});
      return out;
    }
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, screen_->root, 1), &err));
    if (!reply) return AppError::io(x_error_text("RandR GetMonitors", err));
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
         it.rem > 0 && out.size() < kMaxDisplays; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      Display d;
      d.x = m->x;
      d.y = m->y;
      d.width = m->width;
      d.height = m->height;
      d.primary = m->primary != 0;
      const int outputs = xcb_randr_monitor_info_outputs_length(m);
      // Only the first output is asked for its product code, even when the monitor spans several.
      if (outputs > 0) d.model = edid_product(xcb_randr_monitor_info_outputs(m)[0]);
      out.push_back(d);
    }
    return out;
  }

  Result<RgbaImage> capture(const Display& d) override {
    if (auto st = connect(); !st.ok()) return st.error();
    // The casts below narrow the size to 16 bits: without this check a width of 65537 would
    // silently ask for 1 pixel.
    if (d.width == 0 || d.height == 0 || d.width > 0xFFFF || d.height > 0xFFFF) {
      return AppError::io("monitor has no capturable size");
    }
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                      static_cast<std::int16_t>(d.x), static_cast<std::int16_t>(d.y),
                      static_cast<std::uint16_t>(d.width), static_cast<std::uint16_t>(d.height),
                      ~0u),
        &err));
    if (!reply) return AppError::io(x_error_text("GetImage", err));
    return convert(*reply, d.width, d.height);
  }

 private:
  // Does its work once; later calls return at once. A failed attempt leaves conn_ null, so the
  // next call tries again.
  Status connect() {
    if (conn_ != nullptr) return ok_status();
    int screen_num = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_num);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // failed connection still needs its disconnect.
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      const char* name = std::getenv("DISPLAY");
      return AppError::io(std::string("cannot open display ") +
                          (name != nullptr && *name != '\0' ? name : "(DISPLAY not set)"));
    }
    conn_ = c;
    setup_ = xcb_get_setup(conn_);
    auto it = xcb_setup_roots_iterator(setup_);
    // The screen number comes from the display name; its root is reached by walking the list.
    for (int i = 0; i < screen_num && it.rem > 0; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
    // GetMonitors arrived in RandR 1.5. Version 1.4 takes the single-display path, while a major
    // version above 1 passes whatever its minor number.
    randr15_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
    // The 1 means "only if it exists": the server answers None instead of creating the atom, and
    // edid_product() then gives up without a request.
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 1, 4, "EDID"), nullptr));
    edid_atom_ = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    return ok_status();
  }

  // Reads the product code, stored low byte first at offsets 10 and 11: bytes 34 12 (hex) give
  // 0x1234. 0 means unknown, and no failure here fails displays(). The requested length counts
  // 4-byte units, so 32 asks for 128 bytes.
  std::uint32_t edid_product(xcb_randr_output_t output) {
    if (edid_atom_ == XCB_ATOM_NONE) return 0;
    Reply<xcb_randr_get_output_property_reply_t> prop(xcb_randr_get_output_property_reply(
        conn_, xcb_randr_get_output_property(conn_, output, edid_atom_, XCB_ATOM_ANY, 0, 32, 0, 0),
        nullptr));
    if (!prop || prop->format != 8) return 0;
    const int len = xcb_randr_get_output_property_data_length(prop.get());
    if (len < 12) return 0;
    const std::uint8_t* data = xcb_randr_get_output_property_data(prop.get());
    return static_cast<std::uint32_t>(data[10]) | (static_cast<std::uint32_t>(data[11]) << 8);
  }

  // Visuals are grouped by depth, hence the nested walk. The result points into the connection's
  // setup data and is null for an unknown id.
  const xcb_visualtype_t* find_visual(xcb_visualid_t id) const {
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem > 0; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == id) return v.data;
      }
    }
    return nullptr;
  }

  Result<RgbaImage> convert(const xcb_get_image_reply_t& reply, std::uint32_t w,
                            std::uint32_t h) const {
    const int depth = reply.depth;
    if (depth != 24 && depth != 32) {
      return AppError::io("unsupported screen depth " + std::to_string(depth));
    }
    int bpp = 0, pad = 0;
    // Depth is not storage size: a 24-bit depth is often stored in 32 bits, so the server's format
    // table decides. Without a matching entry bpp stays 0 and is refused below.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup_); f.rem > 0; xcb_format_next(&f)) {
      if (f.data->depth == depth) {
        bpp = f.data->bits_per_pixel;
        pad = f.data->scanline_pad;
      }
    }
    if (bpp != 32 && bpp != 24) {
      return AppError::io("unsupported pixel size " + std::to_string(bpp) + " bits");
    }
    const xcb_visualtype_t* visual =
        find_visual(reply.visual != XCB_NONE ? reply.visual : screen_->root_visual);
    // If the reply names a visual the screen does not list, the root's own visual supplies the
    // masks.
    if (visual == nullptr) visual = find_visual(screen_->root_visual);
    if (visual == nullptr) return AppError::io("screen visual not found");
    const std::size_t bytes_pp = static_cast<std::size_t>(bpp) / 8;
    const std::size_t pad_bytes = static_cast<std::size_t>(pad > 0 ? pad : 32) / 8;
    // Rows are padded up to whole scanline units: 5 pixels of 3 bytes with 32-bit padding take 16
    // bytes, not 15.
    const std::size_t stride = (w * bytes_pp + pad_bytes - 1) / pad_bytes * pad_bytes;
    const std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(&reply));
    // Both loops below read h full strides without further checks, so this test keeps them inside
    // the reply.
    if (length < stride * h) return AppError::io("short image from the server");
    const std::uint8_t* src = xcb_get_image_data(&reply);
    const bool lsb = setup_->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;

    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    std::uint8_t* dst = img.pixels.data();
    // This layout needs only a byte swap; every other accepted one goes through the masks below.
    if (lsb && bytes_pp == 4 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
        visual->blue_mask == 0xFF) {
      // The common case: B, G, R, X in memory.
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = src + y * stride;
        for (std::uint32_t x = 0; x < w; ++x, row += 4, dst += 4) {
          dst[0] = row[2];
          dst[1] = row[1];
          dst[2] = row[0];
          dst[3] = 255;
        }
      }
      return img;
    }
    const ChannelShift r = channel(visual->red_mask), g = channel(visual->green_mask),
                       b = channel(visual->blue_mask);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* row = src + y * stride;
      for (std::uint32_t x = 0; x < w; ++x, row += bytes_pp, dst += 4) {
        std::uint32_t p = 0;
        for (std::size_t i = 0; i < bytes_pp; ++i) {
          // Puts the pixel together in the server's byte order, whatever the host's: with 3 bytes,
          // row[0] lands at bit 0 for LSB first and at bit 16 for MSB first.
          const std::size_t shift = lsb ? i : bytes_pp - 1 - i;
          p |= static_cast<std::uint32_t>(row[i]) << (8 * shift);
        }
        dst[0] = scale_to_8(p, r);
        dst[1] = scale_to_8(p, g);
        dst[2] = scale_to_8(p, b);
        dst[3] = 255;
      }
    }
    return img;
  }

  xcb_connection_t* conn_ = nullptr;
  const xcb_setup_t* setup_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool randr15_ = false;
  xcb_atom_t edid_atom_ = XCB_ATOM_NONE;
};

}  // namespace

// Does not contact the server: a display that cannot be opened shows up as an error from the first
// displays() or capture().
std::unique_ptr<ScreenSource> open_x11_screen_source() {
  return std::make_unique<XcbScreenSource>();
}

}  // namespace bml::platform
