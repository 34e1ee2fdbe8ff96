#include "screen/average_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bml::screen {

namespace {

constexpr std::uint32_t kSide = 8;

// The normalised weights of one output position along an axis of `n` source samples.
struct Window {
  std::uint32_t start = 0;
  std::vector<float> weights;
};

std::array<Window, kSide> windows(std::uint32_t n) {
  std::array<Window, kSide> out;
  const float ratio = static_cast<float>(n) / static_cast<float>(kSide);
  const float scale = std::max(ratio, 1.0f);
  for (std::uint32_t o = 0; o < kSide; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const float lo = std::floor(centre - scale);
    const std::uint32_t start =
        static_cast<std::uint32_t>(std::clamp(lo, 0.0f, static_cast<float>(n - 1)));
    const float hi = std::ceil(centre + scale);
    const std::uint32_t end = static_cast<std::uint32_t>(
        std::clamp(hi, static_cast<float>(start + 1), static_cast<float>(n)));
    Window& w = out[o];
    w.start = start;
    float sum = 0;
    for (std::uint32_t i = start; i < end; ++i) {
      const float v =
          std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i) - (centre - 0.5f)) / scale));
      w.weights.push_back(v);
      sum += v;
    }
    for (float& v : w.weights) v /= sum;
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 64> hash_cells(const platform::RgbaImage& image) {
  std::array<std::uint8_t, 64> cells{};
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return cells;
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(w) * h);
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < luma.size(); ++i, p += 4) {
    luma[i] = static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
  }
  if (w == kSide && h == kSide) {
    std::copy(luma.begin(), luma.end(), cells.begin());
    return cells;
  }
  // Vertical pass: w columns x 8 rows of floats. Rows are walked in the outer loop so the
  // source is read in memory order.
  const auto rows = windows(h);
  std::vector<float> mid(static_cast<std::size_t>(w) * kSide, 0.0f);
  for (std::uint32_t o = 0; o < kSide; ++o) {
    float* out = mid.data() + static_cast<std::size_t>(o) * w;
    const Window& win = rows[o];
    for (std::size_t k = 0; k < win.weights.size(); ++k) {
      const float wt = win.weights[k];
      const std::uint8_t* src = luma.data() + static_cast<std::size_t>(win.start + k) * w;
      for (std::uint32_t x = 0; x < w; ++x) out[x] += static_cast<float>(src[x]) * wt;
    }
  }
  // Horizontal pass: clamp and round half away from zero.
  const auto cols = windows(w);
  for (std::uint32_t r = 0; r < kSide; ++r) {
    const float* row = mid.data() + static_cast<std::size_t>(r) * w;
    for (std::uint32_t o = 0; o < kSide; ++o) {
      const Window& win = cols[o];
      float t = 0;
      for (std::size_t k = 0; k < win.weights.size(); ++k) t += row[win.start + k] * win.weights[k];
      cells[r * kSide + o] = static_cast<std::uint8_t>(std::round(std::clamp(t, 0.0f, 255.0f)));
    }
  }
  return cells;
}

std::uint64_t average_hash(const platform::RgbaImage& image) {
  const auto cells = hash_cells(image);
  std::uint32_t sum = 0;
  for (auto c : cells) sum += c;
  const std::uint32_t mean = sum / 64;
  std::uint64_t hash = 0;
  for (std::uint32_t k = 0; k < 64; ++k) {
    if (cells[k] >= mean) hash |= std::uint64_t{1} << k;
  }
  return hash;
}

std::string hash_text(std::uint64_t hash) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

int hash_distance(std::uint64_t a, std::uint64_t b) {
  return std::popcount(a ^ b);
}

}  // namespace bml::screen
