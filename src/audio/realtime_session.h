// One connection of a real-time run: a WebSocket (TLS with peer and host-name checks against
// the system CAs) to the transcription endpoint, one `session.update`, an audio append every
// 60 ms, manual commits for the manual-commit model, and every text message handed to the
// speech tracker. Runs on the run's thread over its single-threaded io_context; returns how
// the connection ended. Stops are seen within about 100 ms in every wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "audio/sample_buffer.h"
#include "audio/stop_channel.h"
#include "base/app_error.h"

namespace bml {
class EventSink;
struct AppState;
}  // namespace bml

namespace bml::audio {

enum class SessionEnd { Stopped, ConnectionLost, DeviceLost };

struct RealtimeEndpoint {
  std::string host = "api.openai.com";
  std::string port = "443";
  bool tls = true;
  std::string ca_file;  // empty: the system's CAs
  std::chrono::milliseconds connect_deadline{15000};
  std::chrono::milliseconds send_limit{5000};
};

// The endpoint sessions connect to. Only test builds can change it: pointing it elsewhere
// would send the user's key there. In test builds an override set here wins, then
// BML_TEST_REALTIME_ENDPOINT ("ws://host:port" or "wss://host:port|ca file"); elsewhere the
// setter does nothing.
RealtimeEndpoint realtime_endpoint();
#ifdef BML_TEST_BUILD
inline constexpr bool kRealtimeEndpointInjectable = true;
#else
inline constexpr bool kRealtimeEndpointInjectable = false;
#endif
void set_realtime_endpoint_for_tests(std::optional<RealtimeEndpoint> endpoint);

struct SessionInputs {
  EventSink* app = nullptr;
  AppState* state = nullptr;  // settings reads; null counts as absent settings
  std::string run_id;
  std::string model;
  std::string credential;
  std::optional<std::string> language;
  bool clean_up = false;
  SampleBuffer buffer;
  DeviceErrorFlag device_error;
  std::uint32_t sample_rate = 0;
  StopReceiver* stop = nullptr;
  std::atomic<bool>* connected = nullptr;
};

// AppError Invalid "invalid API key for realtime auth" for a credential with a control
// character, before any network activity.
Result<SessionEnd> run_realtime_session(boost::asio::io_context& ioc, const SessionInputs& in,
                                        const RealtimeEndpoint& endpoint);

}  // namespace bml::audio
