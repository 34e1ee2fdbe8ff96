/*
 * Feeds the chunker one level per tick and compares the chunks it closes with expected ones, then
 * checks the WAV encoder byte by byte. `run` turns a string of ticks into a list of closed chunks
 * and never flushes, so speech still pending at the end of a string does not show up. The flush
 * test drives a `Chunker` directly because it looks at the state left behind. The chunker's clock
 * moves 200 ms on each tick, quiet ones included, and start times are read from it.
 */
#include "audio/chunker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "util/base64.h"

namespace bml::audio {
namespace {

struct Out {
  std::size_t ticks;
  std::uint64_t start_ms;
  bool by_cap;
  std::size_t after_tick;  // 1-based tick on which it closed
  bool operator==(const Out&) const = default;
};

// Runs a string of ticks: 'L' loud (RMS 0.5), 'Q' quiet (0), 'E' exactly 0.012, 'e' 0.0119,
// 'N' NaN. Each tick carries one sample, so a chunk's size is its tick count.
std::vector<Out> run(const std::string& ticks, std::uint64_t chunk_ms = 4000) {
  Chunker c(chunk_ms);
  std::vector<Out> out;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    float level = 0.0f;
    switch (ticks[i]) {
      case 'L':
        level = 0.5f;
        break;
      case 'E':
        level = 0.012f;
        break;
      case 'e':
        level = 0.0119f;
        break;
      case 'N':
        level = std::numeric_limits<float>::quiet_NaN();
        break;
      default:
        break;
    }
    // A chunk comes back on the very tick that closes it, so the loop index plus one is the
    // closing tick.
    if (auto chunk = c.tick({level}, level)) {
      out.push_back({chunk->samples.size(), chunk->start_ms, chunk->by_cap, i + 1});
    }
  }
  return out;
}

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

TEST(Chunker, Table) {
  struct Case {
    const char* what;
    std::string ticks;
    std::uint64_t chunk_ms;
    std::vector<Out> want;
  };
  // A chunk needs three loud ticks and ends on the fourth quiet tick in a row, with that silence
  // kept in its samples. In "LQQQLLQQQQ" the first three quiet ticks are bridged, and tick 10
  // closes a chunk of 10 samples. The caps follow from the tick length: 8000 ms is 40 ticks and
  // 10000 ms is 50.
  const Case cases[] = {
      {"no audio", repeat('Q', 30), 4000, {}},
      {"two loud ticks are too little speech", "LLQQQQ", 4000, {}},
      {"three loud ticks then silence", "LLLQQQQ", 4000, {{7, 0, false, 7}}},
      {"three quiet ticks do not end a chunk", "LQQQLLQQQQ", 4000, {{10, 0, false, 10}}},
      {"the chunk starts at its first loud tick", "QQLLLQQQQ", 4000, {{7, 400, false, 9}}},
      {"exactly the threshold is loud", "EEEQQQQ", 4000, {{7, 0, false, 7}}},
      {"just below the threshold is quiet", "eeeQQQQ", 4000, {}},
      {"NaN is quiet", "LLLNNNN", 4000, {{7, 0, false, 7}}},
      {"continuous speech: the cap at 40 ticks",
       repeat('L', 120),
       4000,
       {{40, 0, true, 40}, {40, 8000, true, 80}, {40, 16000, true, 120}}},
      {"chunkMs 0 caps at 40", repeat('L', 40), 0, {{40, 0, true, 40}}},
      {"chunkMs 5000 caps at 40", repeat('L', 40), 5000, {{40, 0, true, 40}}},
      {"chunkMs 10000 caps at 50",
       repeat('L', 100),
       10000,
       {{50, 0, true, 50}, {50, 10000, true, 100}}},
      {"a quiet tick can reach the cap", repeat('L', 39) + "Q", 4000, {{40, 0, true, 40}}},
      {"two chunks keep the clock",
       "LLLQQQQQLLLQQQQ",
       4000,
       {{7, 0, false, 7}, {7, 1600, false, 15}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.ticks, c.chunk_ms), c.want) << c.what;
}

TEST(Chunker, CapIsClampedToTenMinutes) {
  EXPECT_EQ(chunk_cap_ms(0), 8000u);
  EXPECT_EQ(chunk_cap_ms(8001), 8001u);
  EXPECT_EQ(chunk_cap_ms(600000), 600000u);
  EXPECT_EQ(chunk_cap_ms(std::numeric_limits<std::uint64_t>::max()), 600000u);
  // The cap of 600000 ms is 3000 ticks. Tick 3001 opens a second chunk that never closes, hence
  // one result.
  auto out = run(repeat('L', 3001), std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Out{3000, 0, true, 3000}));
}

TEST(Chunker, FlushHandsOutPendingSpeechOnly) {
  Chunker c(4000);
  for (float l : {0.5f, 0.5f, 0.0f, 0.5f}) EXPECT_FALSE(c.tick({l}, l));
  auto out = c.flush();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->samples.size(), 4u);
  EXPECT_FALSE(out->by_cap);
  EXPECT_FALSE(c.in_chunk());
  EXPECT_EQ(c.clock_ms(), 800u);
  // Speech is counted afresh after a flush: had the three loud ticks above carried over, these two
  // would be enough for a chunk.
  for (float l : {0.5f, 0.5f}) EXPECT_FALSE(c.tick({l}, l));
  EXPECT_FALSE(c.flush());  // 400 ms of speech is dropped
  EXPECT_FALSE(c.flush());
}

// Builds a std::string so that zero bytes survive the concatenation; a plain literal would end at
// the first one.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST(Wav, GoldenHeaderAndSamples) {
  auto wav = encode_wav(std::vector<float>{1.5f, -1.5f, 0.5f, std::nanf("")}, 16000);
  ASSERT_TRUE(wav.ok());
  // The size field is 36 header bytes plus 8 of data, 44. The rate 16000 is 0x3e80 and the byte
  // rate 32000 is 0x7d00, low byte first. Samples beyond full scale are clipped, 0.5 * 32767 is
  // cut to 16383, and NaN becomes 0.
  const std::string want =
      "RIFF" + bytes({44, 0, 0, 0}) + "WAVE" + "fmt " + bytes({16, 0, 0, 0, 1, 0, 1, 0}) +
      bytes({0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0}) + "data" + bytes({8, 0, 0, 0}) +
      // 32767, -32767, 16383, 0
      bytes({0xff, 0x7f, 0x01, 0x80, 0xff, 0x3f, 0, 0});
  EXPECT_EQ(*wav, want);
  // Sizes 44, 46 and 48 leave remainders 2, 1 and 0 when divided by 3, so each base64 padding case
  // occurs. One sample gives 46 bytes and 64 characters.
  for (std::size_t n : {0u, 1u, 2u, 3u, 1000u}) {
    auto w = encode_wav(std::vector<float>(n, 0.1f), 48000);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->size(), 44 + 2 * n);
    EXPECT_EQ(base64_encode(*w).size(), 4 * ((44 + 2 * n + 2) / 3));
  }
}

}  // namespace
}  // namespace bml::audio
