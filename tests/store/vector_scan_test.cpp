// The scoring helpers of the cosine scan: edge cases and a double-precision reference.
#include "store/vector_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace bml::testing {
namespace {

// Infinite inputs make both the dot product and a norm infinite or undefined, so the quotient has
// no meaningful value.
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Cosine, EdgeCases) {
  struct Case {
    std::vector<float> q, s;
    float expected;  // NaN means "expect NaN"
  };
  // An empty or zero vector scores 0 instead of the NaN that 0/0 would give, while infinities must
  // still come out as NaN. For {3, 4} and {6, 8} the dot product is 50 and the norms are 5 and 10,
  // hence 1.
  const Case cases[] = {
      {{}, {}, 0.0f},
      {{}, {1, 2}, 0.0f},
      {{1, 2}, {}, 0.0f},
      {{0, 0}, {1, 2}, 0.0f},
      {{1, 2}, {0, 0}, 0.0f},
      {{1, 0}, {0, 1}, 0.0f},
      {{3, 4}, {6, 8}, 1.0f},
      {{1, 2}, {-1, -2}, -1.0f},
      {{1, 0, 5}, {1, 0}, 1.0f},  // common prefix only
      {{1, 0}, {1, 0, -7, 3}, 1.0f},
      {{0, 0, 1}, {0, 0}, 0.0f},  // the prefix of q is all zeros
      {{kInf, 0}, {1, 0}, std::nanf("")},
      {{1, 0}, {kInf, 1}, std::nanf("")},
      {{1, 1}, {kInf, -kInf}, std::nanf("")},
  };
  for (const auto& c : cases) {
    const float got = store::cosine_similarity(c.q, c.s);
    // NaN compares unequal even to itself, so these cases need their own check.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_FLOAT_EQ(got, c.expected);
    }
  }
}

TEST(Cosine, AgreesWithADoublePrecisionReferenceOnLongVectors) {
  std::mt19937 rng(7);
  std::normal_distribution<float> dist;
  // Lengths 15, 16 and 17 straddle a multiple of sixteen, where a blockwise loop would hand over
  // to its remainder.
  for (std::size_t n : {1u, 15u, 16u, 17u, 100u, 1536u}) {
    std::vector<float> q(n), s(n);
    for (auto& x : q) x = dist(rng);
    for (auto& x : s) x = dist(rng);
    double dot = 0, qq = 0, ss = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The cast comes before the multiplication, so the product itself is formed in double.
      dot += double(q[i]) * s[i];
      qq += double(q[i]) * q[i];
      ss += double(s[i]) * s[i];
    }
    EXPECT_NEAR(store::cosine_similarity(q, s), dot / std::sqrt(qq * ss), 1e-5) << n;
  }
}

TEST(BlobToF32, IgnoresTrailingPartialValues) {
  const float v[] = {1.5f, -2.0f};
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(v),
                               reinterpret_cast<const std::byte*>(v) + sizeof v);
  // Lengths of 8 to 11 bytes are decoded, each to two floats; a twelfth byte would complete a
  // third.
  for (int extra = 0; extra < 4; ++extra) {
    EXPECT_EQ(store::blob_to_f32(bytes), (std::vector<float>{1.5f, -2.0f}));
    bytes.push_back(std::byte{0x7f});
  }
  EXPECT_TRUE(store::blob_to_f32({}).empty());
}

}  // namespace
}  // namespace bml::testing
