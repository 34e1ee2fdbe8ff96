/*
 * Counts time in whole ticks to cut audio into speech chunks. tick() opens a chunk on a loud tick
 * and gathers samples; silence, the cap and flush() all end it through close(), which resets every
 * counter but the clock.
 */
#include "audio/chunker.h"

#include <algorithm>
#include <utility>

namespace bml::audio {

std::uint64_t chunk_cap_ms(std::uint64_t chunk_ms) {
  return std::clamp(chunk_ms, kMinCapMs, kMaxCapMs);
}

std::optional<Chunk> Chunker::tick(std::vector<float>&& samples, float level) {
  clock_ms_ += kTickMs;
  const bool loud = level >= kSpeechThreshold;  // false for NaN
  if (!loud && !in_chunk_) return std::nullopt;
  if (samples_.empty()) {
    samples_ = std::move(samples);
  } else {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  chunk_ms_ += kTickMs;
  if (loud) {
    speech_ms_ += kTickMs;
    silence_ms_ = 0;
    in_chunk_ = true;
    if (chunk_ms_ >= cap_ms_) return close(true);
    return std::nullopt;
  }
  silence_ms_ += kTickMs;
  // The fourth quiet tick in a row gets here (800 >= 700). Tested before the cap, so a tick that
  // meets both is not marked as capped.
  if (silence_ms_ >= kSilenceToCloseMs) return close(false);
  if (chunk_ms_ >= cap_ms_) return close(true);
  return std::nullopt;
}

std::optional<Chunk> Chunker::flush() {
  if (!in_chunk_) {
    samples_.clear();
    chunk_ms_ = speech_ms_ = silence_ms_ = 0;
    return std::nullopt;
  }
  return close(false);
}

std::optional<Chunk> Chunker::close(bool by_cap) {
  std::optional<Chunk> out;
  if (speech_ms_ >= kMinSpeechMs) {
    // With the clock at 1000 and a chunk of three ticks, the start is 1000 - 600 = 400 ms.
    out = Chunk{std::move(samples_), clock_ms_ >= chunk_ms_ ? clock_ms_ - chunk_ms_ : 0, by_cap};
  }
  samples_ = {};
  chunk_ms_ = speech_ms_ = silence_ms_ = 0;
  in_chunk_ = false;
  return out;
}

}  // namespace bml::audio
