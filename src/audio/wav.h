// Mono 16-bit PCM WAV files in memory: the 44-byte header, then each sample clamped to
// [-1, 1], scaled by 32767 and truncated toward zero (NaN becomes 0). Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/app_error.h"

namespace bml::audio {

// Fails with Io when the data would not fit the format's 32-bit size fields.
Result<std::string> encode_wav(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace bml::audio
