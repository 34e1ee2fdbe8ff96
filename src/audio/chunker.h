// Cuts a run's ticks (about 200 ms of samples each) into speech chunks: a chunk starts at the
// first loud tick, keeps the quiet ticks inside it, and closes after 700 ms of silence or at
// the cap; a closing chunk with less than 600 ms of loud ticks is dropped. Not thread-safe:
// the capture thread owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace bml::audio {

inline constexpr std::uint64_t kTickMs = 200;
inline constexpr float kSpeechThreshold = 0.012f;
inline constexpr std::uint64_t kSilenceToCloseMs = 700;
inline constexpr std::uint64_t kMinSpeechMs = 600;
inline constexpr std::uint64_t kMinCapMs = 8000;
// Ten minutes: keeps a chunk's memory and its WAV size fields bounded whatever is asked.
inline constexpr std::uint64_t kMaxCapMs = 600000;

// The cap for a requested chunk length: at least 8000 ms, at most 10 minutes.
std::uint64_t chunk_cap_ms(std::uint64_t chunk_ms);

struct Chunk {
  std::vector<float> samples;
  std::uint64_t start_ms = 0;  // clock at the start of the chunk's first tick
  bool by_cap = false;         // closed at the cap rather than by silence, stop or loss
};

class Chunker {
 public:
  explicit Chunker(std::uint64_t chunk_ms) : cap_ms_(chunk_cap_ms(chunk_ms)) {}

  // One processed tick with its samples and their RMS (NaN counts as quiet). Returns the
  // chunk that closed on this tick when it holds enough speech.
  std::optional<Chunk> tick(std::vector<float>&& samples, float level);

  // Ends the pending chunk (stop or device loss): returned when it holds enough speech, never
  // marked as capped. The clock is kept.
  std::optional<Chunk> flush();

  std::uint64_t clock_ms() const { return clock_ms_; }
  std::uint64_t cap_ms() const { return cap_ms_; }
  bool in_chunk() const { return in_chunk_; }

 private:
  std::optional<Chunk> close(bool by_cap);

  const std::uint64_t cap_ms_;
  std::uint64_t clock_ms_ = 0;
  std::uint64_t chunk_ms_ = 0;
  std::uint64_t speech_ms_ = 0;
  std::uint64_t silence_ms_ = 0;
  bool in_chunk_ = false;
  std::vector<float> samples_;
};

}  // namespace bml::audio
