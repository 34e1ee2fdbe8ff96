#include "audio/capture_loop.h"

#include <utility>

#include "audio/chunker.h"
#include "audio/devices.h"
#include "audio/dsp.h"
#include "audio/wav.h"
#include "base/event_sink.h"
#include "base/events.h"
#include "base/json.h"
#include "util/base64.h"

namespace bml::audio {

TickSource::Wake StopTicker::wait() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(kTickMs);
  const auto now = Clock::now();
  // A steady schedule keeps ticks 200 ms apart; after a stall (a slow reopen) it restarts
  // rather than catching up in a burst.
  next_ = (!next_ || *next_ + kTick < now) ? now + kTick : *next_ + kTick;
  return rx_.wait_until(*next_) == StopReceiver::Wake::Timeout ? Wake::Tick : Wake::Stop;
}

bool StopTicker::stop_requested() {
  return rx_.wait_until(std::chrono::steady_clock::now()) != StopReceiver::Wake::Timeout;
}

Status emit_chunk(EventSink& app, const std::string& run_id, bool clean_up,
                  const std::vector<float>& samples, std::uint64_t start_ms,
                  std::uint32_t sample_rate, bool by_cap) {
  if (samples.empty()) return ok_status();
  auto wav = [&]() -> Result<std::string> {
    if (!clean_up) return encode_wav(samples, sample_rate);
    std::vector<float> copy = samples;  // the reported RMS stays that of the raw samples
    apply_dsp(copy, sample_rate);
    return encode_wav(copy, sample_rate);
  }();
  if (!wav.ok()) return wav.error();
  Json payload = Json::object();
  payload[events::kSttChunk.key("wavBase64")] = base64_encode(*wav);
  payload[events::kSttChunk.key("sampleRate")] = sample_rate;
  payload[events::kSttChunk.key("startMs")] = start_ms;
  payload[events::kSttChunk.key("rms")] = rms(samples);
  payload[events::kSttChunk.key("endedBy")] = by_cap ? "cap" : "silence";
  app.emit(events::with_id(events::kSttChunk, run_id), payload);
  return ok_status();
}

void run_capture_loop(const CaptureParams& p, EventSink& app, platform::AudioBackend& backend,
                      TickSource& ticks) {
  std::optional<AppError> failure;
  // Opening waits for the sound server, which may hang: a stop ends that wait.
  auto server_wait = [&ticks] {
    return platform::run_server_wait([&ticks] { return ticks.stop_requested(); });
  };
  {
    auto buffer = make_sample_buffer();
    auto opened = open_input_stream(backend, p.system, p.device_name, buffer, server_wait());
    if (!opened.ok()) {
      // A run stopped while it was opening ends without an error.
      if (!ticks.stop_requested()) failure = opened.error();
    } else {
      CaptureStream stream = std::move(opened).value();
      // The page reads the session as listening from here on, not from the start command,
      // which answers before the device is open (and a hung sound server never opens it).
      const std::string capturing_event = events::with_id(events::kAudioCapturing, p.run_id);
      app.emit(capturing_event, Json(nullptr));
      // Since when the device has been gone, and whether the page has been told.
      std::optional<std::chrono::steady_clock::time_point> lost_at;
      bool lost_said = false;
      Chunker chunker(p.chunk_ms);
      const std::string level_event = events::with_id(events::kAudioLevel, p.run_id);
      auto send = [&](const Chunk& c) {
        return emit_chunk(app, p.run_id, p.clean_up, c.samples, c.start_ms, stream.sample_rate,
                          c.by_cap);
      };
      while (true) {
        if (ticks.wait() == TickSource::Wake::Stop) {
          if (auto c = chunker.flush()) {
            if (auto st = send(*c); !st.ok()) failure = st.error();
          }
          break;
        }
        if (stream.flag->load()) {
          // The device is gone: hand out what was said, then try the device again every tick
          // with the clock frozen and no level events until it is back.
          if (auto c = chunker.flush()) (void)send(*c);
          if (!lost_at) lost_at = ticks.now();
          auto again = open_input_stream(backend, p.system, p.device_name, buffer, server_wait());
          if (again.ok()) {
            stream = std::move(again).value();
            buffer->clear();
            if (lost_said) app.emit(capturing_event, Json(nullptr));
            lost_at.reset();
            lost_said = false;
          } else if (!lost_said && ticks.now() - *lost_at >= kDeviceLostGrace) {
            app.emit(events::with_id(events::kAudioDeviceLost, p.run_id), Json(nullptr));
            lost_said = true;
          }
          continue;
        }
        std::vector<float> samples = buffer->take();
        const float level = rms(samples);
        emit_audio_level(app, level_event, level);
        if (auto c = chunker.tick(std::move(samples), level)) {
          if (auto st = send(*c); !st.ok()) {
            failure = st.error();
            break;
          }
        }
      }
    }
  }  // the stream is released here: capture has stopped before the end is reported
  if (failure) app.emit(events::with_id(events::kSttError, p.run_id), Json(failure->message()));
  app.emit(events::with_id(events::kSttStopped, p.run_id), Json(nullptr));
}

}  // namespace bml::audio
