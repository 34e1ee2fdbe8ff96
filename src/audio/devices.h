// Capture devices as the pages and the runs see them: the two device lists, the loopback and
// source rules, the choice of the device for a run, and opening an input stream that turns
// every delivered block into mono float samples in a shared SampleBuffer. The open operations
// run on a run's own thread; the rest anywhere. Stateless apart from the backend it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_buffer.h"
#include "base/app_error.h"
#include "base/json.h"
#include "platform/audio_backend.h"

namespace bml::audio {

inline constexpr std::string_view kLoopbackNameMarkers[] = {
    "blackhole", "loopback audio",    "soundflower", "vb-cable",    "vb-audio",
    "ishowu",    "existential audio", "aggregate",   "multi-output"};

// What to do when no output monitor can be found for system audio.
extern const std::string_view kLoopbackGuidance;

// True when the name, with only ASCII capitals lowered, contains a loopback marker.
bool is_loopback_device_name(std::string_view name);

// True exactly for "loopback", "computer" and "system".
bool is_system_source(std::string_view source);

// Loopback sources: output monitors and sources with a loopback name.
bool is_loopback_source(const platform::AudioSource& source);

// The shown names of the input-capable sources, in the platform's order (duplicates kept).
// The lists are asked for by the window, so their wait is the window's by default.
Result<Json> audio_input_devices(platform::AudioBackend& backend,
                                 const platform::ServerWait& wait = platform::window_server_wait());
// The same names, loopback sources first, the platform's order kept within each group.
Result<Json> audio_output_devices(
    platform::AudioBackend& backend,
    const platform::ServerWait& wait = platform::window_server_wait());

struct InputDevice {
  std::string id;                 // the platform's name of the source
  bool taken_by_default = false;  // the default input: connected so it follows the default
};

// system: a named source (byte-for-byte) or, unnamed, the default output's monitor and then
// the first loopback source; NotFound / Unsupported with the guidance otherwise. Microphone: a
// named source when it exists, else the default input (Io "no input audio device available").
// A server that does not answer within `wait` fails with the backend's refusal instead.
Result<InputDevice> select_input_device(
    platform::AudioBackend& backend, bool system, const std::optional<std::string>& name,
    const platform::ServerWait& wait = platform::run_server_wait({}));

// The seconds of audio a buffer holds while nobody drains it. Its consumer takes it every tick;
// the longest legitimate pause is a real-time reconnect (a back-off, a token request and a
// connect, each with its own limit), well within this. Older audio is of no use to anyone.
inline constexpr std::uint32_t kUndrainedSeconds = 60;

struct CaptureStream {
  std::unique_ptr<platform::InputStream> stream;  // releasing it stops capture
  DeviceErrorFlag flag;
  std::uint32_t sample_rate = 0;
};

// Chooses the device, reads its configuration and opens a running stream into `buffer`, whose
// limit becomes kUndrainedSeconds at the stream's rate. Refusals leave nothing running and
// `buffer` untouched. Every wait for the sound server is bounded by `wait`, whose stop the run's
// thread passes in so that opening never delays a stop.
Result<CaptureStream> open_input_stream(
    platform::AudioBackend& backend, bool system, const std::optional<std::string>& name,
    SampleBuffer buffer, const platform::ServerWait& wait = platform::run_server_wait({}));

// The same into a new empty buffer, returned beside the stream.
struct RealtimeCapture {
  CaptureStream capture;
  SampleBuffer buffer;
};
Result<RealtimeCapture> open_realtime_input_stream(
    platform::AudioBackend& backend, bool system, const std::optional<std::string>& name,
    const platform::ServerWait& wait = platform::run_server_wait({}));

float sample_i16_to_f32(std::int16_t x);
float sample_u16_to_f32(std::uint16_t x);
float sample_f32_identity(float x);

// Appends the mono downmix of one interleaved block (channels 0 counts as 1; a final
// incomplete frame is averaged over `channels` too). Beyond the store's limit the oldest
// samples are dropped and counted.
template <typename Sample>
void on_input_data(SampleStore& store, std::span<const Sample> block, std::uint16_t channels,
                   float (*convert)(Sample));

// The process-wide backend the commands and runs use (PulseAudio unless replaced).
std::shared_ptr<platform::AudioBackend> current_backend();
// Replaces it (tests); returns the previous one.
std::shared_ptr<platform::AudioBackend> replace_backend_for_testing(
    std::shared_ptr<platform::AudioBackend> backend);

}  // namespace bml::audio
