// Test helper: decodes PNG bytes to RGBA with libpng's simplified reader.
#pragma once

#include <png.h>

#include <optional>
#include <string>

#include "platform/screen_source.h"

namespace bml::testing {

inline std::optional<platform::RgbaImage> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  platform::RgbaImage out{image.width, image.height, {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

}  // namespace bml::testing
