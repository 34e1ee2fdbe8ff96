// PNG encoding of an RGBA capture into memory with libpng at a fast setting: the watcher
// encodes a full screen every cycle. Safe from any thread (no shared state).
#pragma once

#include <string>

#include "base/app_error.h"
#include "platform/screen_source.h"

namespace bml::screen {

// zlib level and row filter used for every capture (the benchmark's baseline uses the same).
inline constexpr int kPngCompressionLevel = 1;

// The PNG bytes, or Io with libpng's description.
Result<std::string> encode_png(const platform::RgbaImage& image);

}  // namespace bml::screen
