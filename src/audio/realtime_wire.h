// What a real-time session puts on the wire: the one `session.update`, the audio appends as
// 24 kHz mono PCM16 in base64, and the manual commit. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bml::audio {

inline constexpr std::uint32_t kWireSampleRate = 24000;
// The model whose utterances the application commits itself.
inline constexpr std::string_view kManualCommitModel = "gpt-realtime-whisper";

struct SessionConfig {
  std::string model;
  std::optional<std::string> language;       // the `ai.language` value as stored
  std::optional<std::string> prompt;         // `ai.stt.prompt` as stored
  std::optional<std::string> vad_eagerness;  // `ai.stt.vadEagerness` as stored
};

// The language sent to the service: the part before the first "-" or "_", trimmed and
// lower-cased; none when that is empty or "auto" (automatic detection).
std::optional<std::string> wire_language(const std::optional<std::string>& language);

// Compact JSON with keys in ascending order.
std::string session_update_text(const SessionConfig& config);
std::string append_text(std::span<const float> samples, std::uint32_t sample_rate);
std::string commit_text();

// Linear interpolation to 24 kHz, holding the last sample; no state across calls.
std::vector<float> resample_to_wire(std::span<const float> samples, std::uint32_t sample_rate);
// Little-endian 16-bit PCM: clamped, x32768 below zero and x32767 otherwise, NaN as 0.
std::string encode_pcm16(std::span<const float> samples);

}  // namespace bml::audio
