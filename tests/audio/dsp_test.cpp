#include "audio/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fakes/recording_event_sink.h"

namespace bml::audio {
namespace {

TEST(Rms, Table) {
  struct Case {
    std::vector<float> samples;
    float want;
  } cases[] = {
      {{}, 0.0f},
      {{0.5f, -0.5f}, 0.5f},
      {{3.0f, 4.0f}, std::sqrt(12.5f)},
      {{0.0f, 0.0f, 0.0f}, 0.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(rms(c.samples), c.want);
  EXPECT_TRUE(std::isnan(rms(std::vector<float>{std::numeric_limits<float>::quiet_NaN()})));
}

TEST(ApplyDsp, OffsetRemovalAndGate) {
  std::vector<float> empty;
  apply_dsp(empty, 48000);
  EXPECT_TRUE(empty.empty());

  // A constant batch loses its mean; every 480-sample window is then silent and stays 0.
  std::vector<float> dc(1000, 0.5f);
  apply_dsp(dc, 48000);
  for (float s : dc) EXPECT_EQ(s, 0.0f);

  // A mean of 5e-7 is not removed; the quiet windows are turned down by 0.15.
  std::vector<float> tiny(10, 0.0f);
  tiny[0] = 5e-6f;
  apply_dsp(tiny, 1000);  // windows of 10 samples
  EXPECT_FLOAT_EQ(tiny[0], 5e-6f * 0.15f);

  // At 24 kHz the windows are 240 samples: of 1000, four of 240 and one of 40. Loud windows
  // (alternating ±0.5) stay, the quiet last one is scaled.
  std::vector<float> mixed(1000);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    const float a = i < 960 ? 0.5f : 0.005f;
    mixed[i] = (i % 2 == 0) ? a : -a;
  }
  apply_dsp(mixed, 24000);
  EXPECT_FLOAT_EQ(mixed[959], -0.5f);
  EXPECT_FLOAT_EQ(mixed[960], 0.005f * 0.15f);
  EXPECT_FLOAT_EQ(mixed[999], -0.005f * 0.15f);

  // Below 200 Hz every sample is its own window.
  std::vector<float> slow = {0.5f, -0.001f, 0.5f, -0.999f};
  apply_dsp(slow, 150);
  EXPECT_FLOAT_EQ(slow[0], 0.5f);
  EXPECT_FLOAT_EQ(slow[1], -0.001f * 0.15f);
  EXPECT_FLOAT_EQ(slow[3], -0.999f);
}

TEST(ApplyDsp, AWindowAtExactlyTheGateIsKept) {
  std::vector<float> w = {0.01f, -0.01f};
  ASSERT_EQ(rms(w), 0.01f);
  apply_dsp(w, 100);  // one sample per window: each window's RMS is exactly 0.01
  EXPECT_EQ(w[0], 0.01f);
  EXPECT_EQ(w[1], -0.01f);
}

TEST(LevelEvent, OneKeyRms) {
  testing::RecordingEventSink app;
  emit_audio_level(app, "audio:r:level", 0.25f);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "audio:r:level");
  EXPECT_EQ(app.events()[0].payload.dump(), R"({"rms":0.25})");
}

}  // namespace
}  // namespace bml::audio
