// Loudness and clean-up of mono float samples, and the level event. Pure functions apart from
// the emit; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bml {
class EventSink;
}

namespace bml::audio {

// sqrt(sum of squares / n), summed in order in 32-bit floats; 0 for no samples.
float rms(std::span<const float> samples);

// Removes a DC offset above 1e-6, then scales every 10 ms window (rate / 100 samples, at least
// one) whose RMS is below 0.01 by 0.15. In place; the mean is over the whole batch.
void apply_dsp(std::vector<float>& samples, std::uint32_t sample_rate);

// Emits {rms} under `event` ("audio:<run id>:level"); failures are ignored.
void emit_audio_level(EventSink& app, std::string_view event, float level);

}  // namespace bml::audio
