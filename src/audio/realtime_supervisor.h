// The real-time run: one thread with its own single-threaded io_context. Opens the capture
// stream once (then says "audio:<id>:capturing"), gets the bearer credential (the stored key,
// or a service token before every session), runs one session after another with a growing
// pause after lost connections, and reopens a lost device at once (a failed reopen waits as a
// lost connection does; the stream open again says "audio:<id>:capturing" again). Ends with
// "stt:<id>:error" on failure, then "stt:<id>:stopped". A stop is seen within about 100 ms
// everywhere, the token request included.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/realtime_session.h"
#include "audio/session.h"
#include "audio/stop_channel.h"
#include "base/app_error.h"
#include "platform/audio_backend.h"
#include "service/service_options.h"

namespace bml {
class EventSink;
struct AppState;
}  // namespace bml

namespace bml::audio {

struct RealtimeRunParams {
  std::string run_id;
  std::string model;
  std::optional<std::string> device_name;
  RealtimeCredentials credentials;
  std::optional<std::string> language;
  bool system = true;
  bool clean_up = false;
};

struct RealtimeToken {
  std::string token;
  std::string model;
};

// POST {base}/api/llm/realtime-token with the standard retries and a 12 s whole-request limit,
// on the calling thread. A stop abandons the request (its connection is closed) and gives
// nullopt; the call has then ended the exchange.
Result<std::optional<RealtimeToken>> request_realtime_token(
    const ServiceCredentials& creds, StopReceiver& stop,
    const service::ServiceOptions& options = service::default_service_options());

// min(500 x 2^(attempt-1), 8000) ms plus nanos % (delay / 4 + 1).
std::chrono::milliseconds backoff_wait(std::uint32_t attempt, std::uint32_t nanos_in_second);

enum class Backoff { Retry, Exhausted, Stopped };
// Counts the attempt, emits "stt:<id>:reconnecting" and waits in slices of at most 100 ms.
Backoff realtime_reconnect_backoff(EventSink& app, const std::string& run_id,
                                   std::uint32_t& attempt, StopReceiver& stop);

// The whole run on the calling thread, end events included.
void run_realtime_thread(EventSink& app, AppState* state, const RealtimeRunParams& params,
                         StopReceiver stop, platform::AudioBackend& backend);

}  // namespace bml::audio
