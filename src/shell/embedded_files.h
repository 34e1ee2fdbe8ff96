// The web bundle and the configuration files, Brotli-compressed into the executable at build
// time. Immutable; safe to read from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace bml {

struct EmbeddedFile {
  std::string_view key;  // "/index.html" for web files, "security.json" for configuration
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
};

std::span<const EmbeddedFile> embedded_web_files();
std::span<const EmbeddedFile> embedded_config_files();

// Decompressed bytes of `file`; Io error when the stored bytes are damaged.
Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace bml
