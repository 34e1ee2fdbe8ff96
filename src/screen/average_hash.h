// The 64-bit fingerprint of a capture: luma, an 8 x 8 triangle-filter resize (vertical pass
// first, 32-bit floats in between) and one bit per cell at or above the mean. Bit k is the
// cell in row k / 8 and column k % 8. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/screen_source.h"

namespace bml::screen {

// The 8 x 8 cell values, row by row (exposed for tests of the resize rule).
std::array<std::uint8_t, 64> hash_cells(const platform::RgbaImage& image);

std::uint64_t average_hash(const platform::RgbaImage& image);

// Sixteen lower-case hexadecimal digits.
std::string hash_text(std::uint64_t hash);

// Number of differing bits, 0 to 64.
int hash_distance(std::uint64_t a, std::uint64_t b);

}  // namespace bml::screen
