// The chunked capture run: opens the input stream, and every tick (200 ms) drains the sample
// buffer, emits the level event and feeds the chunker; speech chunks go out as WAV in base64.
// Says "audio:<id>:capturing" once the stream is open; a stream that cannot be opened ends the
// run with "stt:<id>:error". Survives device loss by reopening every tick: a loss that outlasts
// kDeviceLostGrace is said once with "audio:<id>:device-lost", and the reopen that ends it with
// "audio:<id>:capturing" again. Always ends with "stt:<id>:stopped". Runs on the run's own
// thread and takes no lock of the application state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/stop_channel.h"
#include "base/app_error.h"
#include "platform/audio_backend.h"

namespace bml {
class EventSink;
}

namespace bml::audio {

struct CaptureParams {
  std::string run_id;                      // names the run's events
  std::optional<std::string> device_name;  // none: the device rule chooses
  std::uint64_t chunk_ms = 4000;           // requested chunk length; the cap is clamped
  bool system = false;                     // system audio rather than the microphone
  bool clean_up = false;                   // apply_dsp to chunk audio before encoding
};

// How long a lost device may stay unopenable before the page is told: a glitch that a reopen
// mends at once does not flash the session as not listening.
inline constexpr std::chrono::milliseconds kDeviceLostGrace{2000};

// What the loop waits on between ticks.
class TickSource {
 public:
  enum class Wake { Tick, Stop };
  virtual ~TickSource() = default;
  virtual Wake wait() = 0;
  // Whether a stop has come, without waiting; asked while the device is being opened.
  virtual bool stop_requested() { return false; }
  // The monotonic time that the loss grace is measured on.
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

// Ticks every 200 ms on a steady schedule until a stop message or a closed channel.
class StopTicker final : public TickSource {
 public:
  explicit StopTicker(StopReceiver rx) : rx_(std::move(rx)) {}
  Wake wait() override;
  bool stop_requested() override;

 private:
  StopReceiver rx_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

void run_capture_loop(const CaptureParams& params, EventSink& app, platform::AudioBackend& backend,
                      TickSource& ticks);

// Encodes one chunk (clean-up on a copy when asked; the RMS is of the raw samples) and emits
// it as "stt:<id>:chunk". No samples: nothing. Fails with Io when the WAV cannot be written.
Status emit_chunk(EventSink& app, const std::string& run_id, bool clean_up,
                  const std::vector<float>& samples, std::uint64_t start_ms,
                  std::uint32_t sample_rate, bool by_cap);

}  // namespace bml::audio
