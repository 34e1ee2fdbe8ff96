/*
 * Checks the 64-bit picture fingerprint at three levels: whole hashes of simple images, the 8x8
 * grey cells behind them, and the text and distance helpers. Cell k, counted row by row from the
 * top left, decides bit k, which is set when the cell is at least the truncated mean of the 64
 * cells. A second resize, written here with float weights, works out the cells of an uneven image,
 * and the code under test must match them exactly.
 */
#include "screen/average_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace bml::screen {
namespace {

using platform::RgbaImage;

RgbaImage upper_half_white(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
  for (std::uint32_t y = 0; y < h / 2; ++y) {
    std::fill_n(img.pixels.begin() + std::size_t{y} * w * 4, std::size_t{w} * 4, 255);
  }
  // The fill above gives alpha 255 to the white rows only; this makes the black rows opaque too,
  // so the halves differ in colour alone.
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
  return img;
}

TEST(AverageHash, UpperHalfWhiteSetsTheUpperThirtyTwoBits) {
  for (auto [w, h] : {std::pair{8u, 8u}, {16u, 10u}, {1920u, 1080u}}) {
    const auto hash = average_hash(upper_half_white(w, h));
    EXPECT_EQ(hash_text(hash), "00000000ffffffff") << w << "x" << h;
  }
}

TEST(AverageHash, AnEmptyImageGivesZeroCellsAndSoEveryBit) {
  EXPECT_EQ(hash_text(average_hash(RgbaImage{0, 10, {}})), "ffffffffffffffff");
  EXPECT_EQ(hash_text(average_hash(RgbaImage{10, 0, {}})), "ffffffffffffffff");
}

TEST(AverageHash, TextFormAndDistance) {
  EXPECT_EQ(hash_text(0), "0000000000000000");
  EXPECT_EQ(hash_text(0xABCull), "0000000000000abc");
  EXPECT_EQ(hash_distance(0, 0x7F), 7);
  EXPECT_EQ(hash_distance(~0ull, 0), 64);
}

// An independent reading of the resize rule: each output cell straight from its two windows,
// in the same float arithmetic the rule names.
std::vector<float> axis_weights(std::uint32_t n, std::uint32_t o, std::uint32_t* start) {
  // For n = 37 and o = 0 the ratio is 4.625 and c is 2.3125: the window is cut from -3 to 0 at the
  // low end, stops before 7, and sample 2 weighs most.
  const float ratio = float(n) / 8.0f;
  const float scale = ratio > 1.0f ? ratio : 1.0f;
  const float c = (float(o) + 0.5f) * ratio;
  long lo = long(std::floor(c - scale));
  lo = std::clamp<long>(lo, 0, long(n) - 1);
  long hi = long(std::ceil(c + scale));
  hi = std::clamp<long>(hi, lo + 1, long(n));
  std::vector<float> w;
  float sum = 0;
  for (long i = lo; i < hi; ++i) {
    float v = 1.0f - std::fabs((float(i) - (c - 0.5f)) / scale);
    if (v < 0) v = 0;
    w.push_back(v);
    sum += v;
  }
  // A window cut off at an edge has less total weight; dividing by the sum keeps a flat area at
  // its own level.
  for (auto& v : w) v /= sum;
  *start = std::uint32_t(lo);
  return w;
}

TEST(AverageHash, AnAsymmetricPatternMatchesAReferenceResize) {
  const std::uint32_t w = 37, h = 23;
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::vector<std::uint8_t> luma(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 4];
      p[0] = std::uint8_t((x * 7 + y * y) % 256);
      p[1] = std::uint8_t((x * x + 3 * y) % 256);
      p[2] = std::uint8_t((x * y * 5) % 256);
      p[3] = std::uint8_t(x);  // alpha plays no part
      luma[std::size_t{y} * w + x] = std::uint8_t((2126 * p[0] + 7152 * p[1] + 722 * p[2]) / 10000);
    }
  }
  std::uint8_t expected[64];
  for (std::uint32_t oy = 0; oy < 8; ++oy) {
    std::uint32_t ys;
    const auto wy = axis_weights(h, oy, &ys);
    // The vertical pass stays in float. Rounding happens once, after the horizontal pass, since
    // rounding here as well could shift a cell by one.
    std::vector<float> column(w);
    for (std::uint32_t x = 0; x < w; ++x) {
      float t = 0;
      for (std::size_t k = 0; k < wy.size(); ++k) t += float(luma[(ys + k) * w + x]) * wy[k];
      column[x] = t;
    }
    for (std::uint32_t ox = 0; ox < 8; ++ox) {
      std::uint32_t xs;
      const auto wx = axis_weights(w, ox, &xs);
      float t = 0;
      for (std::size_t k = 0; k < wx.size(); ++k) t += column[xs + k] * wx[k];
      expected[oy * 8 + ox] = std::uint8_t(std::round(std::clamp(t, 0.0f, 255.0f)));
    }
  }
  const auto cells = hash_cells(img);
  std::uint32_t sum = 0;
  std::uint64_t expected_hash = 0;
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(cells[k], expected[k]) << "cell " << k;
    sum += expected[k];
  }
  // The mean needs the full sum, hence a second loop; sum / 64 drops the remainder.
  for (int k = 0; k < 64; ++k) {
    if (expected[k] >= sum / 64) expected_hash |= 1ull << k;
  }
  EXPECT_EQ(average_hash(img), expected_hash);
  // Not symmetric: mirrored images give other fingerprints.
  RgbaImage mirrored = img;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::copy_n(&img.pixels[(std::size_t{y} * w + (w - 1 - x)) * 4], 4,
                  &mirrored.pixels[(std::size_t{y} * w + x) * 4]);
    }
  }
  EXPECT_NE(average_hash(mirrored), expected_hash);
}

TEST(AverageHash, AnEightByEightImageIsUsedUnchanged) {
  RgbaImage img{8, 8, std::vector<std::uint8_t>(256, 0)};
  // With 8 samples per axis the scale is 1 and both neighbours weigh 0, so each cell is its own
  // pixel's luma: k = 63 has red 252 and gives 535752 / 10000 = 53.
  for (int k = 0; k < 64; ++k) img.pixels[k * 4] = std::uint8_t(k * 4);  // red only
  const auto cells = hash_cells(img);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(cells[k], (2126 * k * 4) / 10000) << k;
}

}  // namespace
}  // namespace bml::screen
