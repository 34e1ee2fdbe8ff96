/*
 * Measures loudness, conditions sample batches in place and sends the level event. apply_dsp
 * reuses rms on each short window to decide what to attenuate.
 */
#include "audio/dsp.h"

#include <algorithm>
#include <cmath>

#include "base/event_sink.h"
#include "base/events.h"
#include "base/json.h"

// The thresholds compare exact float values (0.01, 0.012) and NaN must stay NaN.
#ifdef __FAST_MATH__
#error "audio conditioning must be built without -ffast-math"
#endif

namespace bml::audio {

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  // A single NaN sample makes the whole result NaN.
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

void apply_dsp(std::vector<float>& samples, std::uint32_t sample_rate) {
  const std::size_t n = samples.size();
  if (n == 0) return;
  float sum = 0.0f;
  for (float s : samples) sum += s;
  const float mean = sum / static_cast<float>(n);
  // The offset must go before the windows are measured: a constant 0.02 under silence would give
  // an RMS of 0.02 and escape the 0.01 gate.
  if (std::fabs(mean) > 1e-6f) {
    for (float& s : samples) s -= mean;
  }
  // 48000 Hz gives 480 samples a window; the last window may be shorter and is averaged over its
  // own length.
  const std::size_t w = std::max<std::size_t>(1, sample_rate / 100);
  for (std::size_t start = 0; start < n; start += w) {
    const std::size_t end = std::min(n, start + w);
    auto window = std::span<float>(samples).subspan(start, end - start);
    if (rms(window) < 0.01f) {
      for (float& s : window) s *= 0.15f;
    }
  }
}

void emit_audio_level(EventSink& app, std::string_view event, float level) {
  Json payload = Json::object();
  payload[events::kAudioLevel.key("rms")] = level;
  app.emit(event, payload);
}

}  // namespace bml::audio
