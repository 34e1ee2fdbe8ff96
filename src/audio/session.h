// Starting and stopping the one transcription run of the application. A run is one thread
// kept in AppState's audio slot; the slot lock is held only to take a run out or put one in,
// never while a thread is waited for and never with the database lock. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/app_error.h"
#include "state/app_state.h"

namespace bml {
class EventSink;
}

namespace bml::audio {

struct AudioStartArgs {
  std::string run_id;
  std::optional<std::string> source;
  std::optional<std::string> device_name;
  std::optional<std::uint64_t> chunk_ms;
  std::optional<std::string> mode;
  std::optional<std::string> realtime_base_url;
  std::optional<std::string> realtime_token;
  std::optional<std::string> realtime_version;
};

struct DirectCredentials {
  std::string api_key;
  // When the start found the master key not yet fetched: the stored "kc1:" value, which the
  // run's thread decrypts with `master` before it connects (a first fetch may wait on an
  // unlock prompt, which the main thread must not). `api_key` is then empty.
  std::string sealed_key;
  std::shared_ptr<store::MasterKey> master;
};
struct ServiceCredentials {
  std::string base_url;
  std::string token;
  std::optional<std::string> version;
};
using RealtimeCredentials = std::variant<DirectCredentials, ServiceCredentials>;

// Everything a real-time run is started with.
struct RealtimePlan {
  std::string model;
  RealtimeCredentials credentials;
  std::optional<std::string> language;
  bool system = true;
};

// Whether chunk audio is cleaned up: the plain setting `feature.dsp` is exactly "true". Takes
// the database lock for the read only.
bool read_clean_up_flag(AppState& state);

// The settings reads and checks of a real-time start, in their order: a stored key that cannot
// be decrypted (Crypto), a provider other than "openai", then the credentials (a stored key
// first, else the service arguments). Never asks the key store: a stored key that needs a
// first fetch of the master key is handed to the run sealed, and its failure is the run's.
Result<RealtimePlan> prepare_realtime(AppState& state, const AudioStartArgs& args);

// Stops and waits for a previous run, then starts the new one (chunked unless `mode` is
// exactly "realtime") and keeps it in the slot. Device failures are the run's events.
Status start_audio_session(AppState& state, EventSink& app, const AudioStartArgs& args);

// Sends the stop message and waits until the run's thread has ended. Null does nothing.
void stop_audio_session(std::unique_ptr<AudioSession> session);

// The one place that touches the audio slot of the run registry: puts `next` under `run_id`
// into the slot (or empties it when `next` is null) and returns what it held, under the slot
// lock for the exchange only.
std::unique_ptr<AudioSession> exchange_audio_run(AppState& state, std::string run_id,
                                                 std::unique_ptr<AudioSession> next);

}  // namespace bml::audio
