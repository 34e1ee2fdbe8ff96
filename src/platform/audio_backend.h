// The audio-capture layer as the core needs it: capture sources in the platform's order, the
// default input and the default output's monitor, a source's own input configuration, and
// running input streams with a data and an error callback. Implementations: PulseAudio
// (platform/linux/pulse_audio_backend.*) and an in-memory fake in tests. Thread-safe: every
// operation may run on any thread; callbacks run on the implementation's own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"

namespace bml::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The code name ("I16", "F32", ...).
std::string_view sample_format_name(SampleFormat format);

struct AudioSource {
  std::string id;                   // the platform's own name, used to connect
  std::optional<std::string> name;  // the name shown to people; none when it cannot be read
  bool input_capable = true;
  bool monitor = false;  // carries what an output device plays
};

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// A running input stream. Destroying it stops capture; no callback runs after the destructor
// has returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

struct InputCallbacks {
  // One delivered block of interleaved samples in the stream's format.
  std::function<void(const void* data, std::size_t bytes)> data;
  // The stream failed or its source went away; called at most once per stream.
  std::function<void()> error;
};

// Texts of the refusals shared by every implementation.
inline constexpr std::string_view kDeviceGoneText =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamTypeUnsupportedText =
    "The requested stream type is not supported by the device.";
inline constexpr std::string_view kStreamConfigUnsupportedText =
    "The requested stream configuration is not supported by the device.";
// Io "A backend-specific error has occurred: <detail>".
AppError backend_error(std::string_view detail);

// How long an operation may wait for the sound server, and what ends the wait early. A hung
// server (stopped, or deadlocked) never answers, so every wait is bounded: the window's
// commands by a fraction of a second, a run's thread by a longer deadline and its stop.
struct ServerWait {
  std::chrono::steady_clock::time_point deadline;
  // Polled in short steps while waiting; true gives up at once (may be empty).
  std::function<bool()> stopped;

  bool expired() const { return std::chrono::steady_clock::now() >= deadline; }
  bool stop_requested() const { return stopped && stopped(); }
};

// The bound of a wait that the main thread makes: a healthy server answers long before it.
inline constexpr std::chrono::milliseconds kWindowServerWait{500};
// The bound of one exchange made by a run's thread, which a stop also ends.
inline constexpr std::chrono::seconds kRunServerWait{5};

ServerWait window_server_wait();
ServerWait run_server_wait(std::function<bool()> stopped);

// Refusals of a wait that was not answered.
inline constexpr std::string_view kServerNotAnsweringText =
    "the sound server is not answering (it may be stopped or hung)";
inline constexpr std::string_view kServerWaitStoppedText =
    "stopped while waiting for the sound server";

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Every operation waits for the server at most until `wait` gives up, and then fails with
  // backend_error(kServerNotAnsweringText) or Io kServerWaitStoppedText (nothing for
  // default_output_monitor).

  // Every capture source, in the platform's order. Fails with backend_error(<status code>).
  virtual Result<std::vector<AudioSource>> sources(const ServerWait& wait) = 0;

  // The id of the default input source; fails when there is none or it cannot be asked.
  virtual Result<std::string> default_source(const ServerWait& wait) = 0;

  // The id of the monitor source of the default output, when there is one.
  virtual std::optional<std::string> default_output_monitor(const ServerWait& wait) = 0;

  // The source's own rate and channels and the format its streams deliver. Fails with Io
  // (kDeviceGoneText when the source is gone, kStreamTypeUnsupportedText, or backend_error).
  virtual Result<InputConfig> input_config(const std::string& id, const ServerWait& wait) = 0;

  // Opens and starts a stream with `config`. `follow_default` connects to whatever source is
  // the default input (following it when that changes; `id` is then only informative);
  // otherwise the stream stays on `id` and its loss calls the error callback. Data callbacks
  // may run before this returns. Fails with Io (kDeviceGoneText, kStreamConfigUnsupportedText
  // or backend_error); nothing is left running then.
  virtual Result<std::unique_ptr<InputStream>> open_input(const std::string& id,
                                                          const InputConfig& config,
                                                          bool follow_default,
                                                          InputCallbacks callbacks,
                                                          const ServerWait& wait) = 0;
};

}  // namespace bml::platform
