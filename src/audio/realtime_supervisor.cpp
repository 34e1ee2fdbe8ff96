/*
 * Drives a whole transcription run on the calling thread, from opening the capture to the final
 * stopped event. run_realtime_thread wraps run_supervisor and turns what escapes it into an error
 * result, while run_supervisor loops over credential, session and recovery. The capture and the
 * attempt counter outlive single sessions, so a reconnect keeps the stream open and losses in a
 * row draw on one budget. A stop is a normal end: the helpers report it as an empty optional or
 * Backoff::Stopped, apart from errors, and the run then returns ok.
 */
#include "audio/realtime_supervisor.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "audio/devices.h"
#include "base/event_sink.h"
#include "base/events.h"
#include "base/json.h"
#include "service/endpoint.h"
#include "service/http_client.h"
#include "service/response_text.h"
#include "service/retry_policy.h"
#include "store/secrets.h"
#include "util/thread_entry.h"

namespace bml::audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Five pauses are granted; the sixth loss in a row ends the run.
constexpr std::uint32_t kAttemptsPerBudget = 5;
constexpr auto kWaitSlice = 100ms;
constexpr auto kTokenWholeRequest = 12s;
// Used when the token response names no model.
constexpr const char* kDefaultModel = "gpt-4o-transcribe";

bool stop_seen(StopReceiver& rx) {
  return rx.wait_until(Clock::now()) != StopReceiver::Wake::Timeout;
}

// The exchange runs on the run's thread and looks at the stop between reads and during the
// pauses between attempts: a stop abandons it at once, and nothing that holds the account
// token outlives the call. Nullopt when a stop came.
Result<std::optional<RealtimeToken>> token_exchange(service::Endpoint endpoint,
                                                    const std::vector<std::string>& headers,
                                                    const service::ServiceOptions& options,
                                                    StopReceiver& stop) {
  service::ClientLimits limits = options.post;
  limits.whole_request = kTokenWholeRequest;
  service::HttpClient client(std::move(endpoint), limits, options.watch_interval);
  // The callback refers to the caller's `stop`, which outlives this local client.
  client.set_cancel([&stop] { return stop_seen(stop); });
  service::RetryState retry(service::RetryPolicy::Standard);
  const std::string body = "{}";
  service::HttpOutcome out;
  while (true) {
    out = service::post_reading_text(client, headers, body);
    // An empty optional inside a successful result means stopped, so callers must test for it
    // before using the token.
    if (out.cancelled) return std::optional<RealtimeToken>();
    const auto wait =
        retry.after_attempt(out.kind == service::HttpOutcome::Kind::Transport, out.status);
    // No wait means no further attempt, after a success as well as after a failure that is not
    // retried; the switch below tells them apart.
    if (!wait) break;
    // A sleep function in the options replaces the pause that a stop can cut short.
    if (options.sleep) {
      options.sleep(*wait);
    } else if (stop.wait_until(Clock::now() + *wait) != StopReceiver::Wake::Timeout) {
      return std::optional<RealtimeToken>();
    }
  }
  switch (out.kind) {
    case service::HttpOutcome::Kind::Transport:
      return AppError::io("realtime-token request failed: " + out.transport_error);
    case service::HttpOutcome::Kind::HttpError: {
      const Json normalized = service::normalize_upstream_body(out.text.value_or(std::string()));
      std::string message = "could not start instant transcription";
      if (normalized.is_object()) {
        // The service's own text replaces the default message when the normalized body holds a
        // string under "error".
        if (auto it = normalized.find("error"); it != normalized.end() && it->is_string()) {
          message = it->get<std::string>();
        }
      }
      return AppError::io("realtime-token HTTP " + std::to_string(out.status) + ": " + message);
    }
    case service::HttpOutcome::Kind::Success:
      break;
  }
  // The request can succeed and still leave no body text; the read error is then the result.
  if (!out.text) return AppError::io(out.read_error);
  Json parsed;
  try {
    parsed = parse_untrusted_json(*out.text);
  } catch (const nlohmann::json::exception& e) {
    return AppError::invalid(std::string("bad realtime-token response: ") + e.what());
  }
  RealtimeToken token;
  if (parsed.is_object()) {
    if (auto it = parsed.find("token"); it != parsed.end() && it->is_string()) {
      token.token = it->get<std::string>();
    }
  }
  // This also catches a response that is not an object, so the model lookup below works on an
  // object.
  if (token.token.empty()) return AppError::invalid("realtime token missing in response");
  token.model = kDefaultModel;
  if (auto it = parsed.find("model"); it != parsed.end() && it->is_string()) {
    token.model = it->get<std::string>();
  }
  return std::optional<RealtimeToken>(std::move(token));
}

// A first fetch of the master key may wait on an unlock prompt (until answered or its bound):
// it runs on a thread of its own, so that a stop (audio_stop on the main thread joins this
// one) ends the run at once; the read keeps the master key alive until the prompt is answered.
Result<std::optional<std::string>> decrypt_sealed_key(std::shared_ptr<store::MasterKey> master,
                                                      std::string sealed, StopReceiver& stop) {
  // Shared with the thread, since either side may finish first. A future taken from a promise does
  // not block when destroyed, unlike one from std::async, so returning on a stop does not wait for
  // the read.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto done = promise->get_future();
  try {
    // The thread owns what it uses and never touches `stop`, which may be gone by the time the
    // read ends.
    std::thread([promise, master = std::move(master), sealed = std::move(sealed)] {
      Result<std::string> result = AppError::io("could not read the stored secret");
      // An exception leaving a thread function would terminate the process, so it is turned into
      // an error result that the waiting side receives.
      if (auto escaped = catch_escaped([&] { result = store::decrypt_secret(*master, sealed); })) {
        result = AppError::io("could not read the stored secret: " + *escaped);
      }
      promise->set_value(std::move(result));
    }).detach();
  } catch (const std::system_error& e) {
    return AppError::io(std::string("cannot start the key read: ") + e.what());
  }
  while (done.wait_for(kWaitSlice) != std::future_status::ready) {
    if (stop_seen(stop)) return std::optional<std::string>();
  }
  auto result = done.get();
  if (!result.ok()) return result.error();
  return std::optional<std::string>(std::move(result).value());
}

}  // namespace

Result<std::optional<RealtimeToken>> request_realtime_token(
    const ServiceCredentials& creds, StopReceiver& stop, const service::ServiceOptions& options) {
  const std::string base = service::normalize_base_url(creds.base_url);
  if (base.empty()) return AppError::invalid("account base URL not set");
  const std::string bearer = service::trim_white_space(creds.token);
  if (bearer.empty()) return AppError::invalid("no account token");
  auto endpoint = service::make_endpoint(base, "/api/llm/realtime-token");
  if (!endpoint.ok()) return endpoint.error();
  // The token and the version end up in request headers, so both are checked before a connection
  // is made.
  if (!service::is_header_safe(bearer)) return AppError::invalid("invalid account token");
  if (creds.version && !service::is_header_safe(*creds.version)) {
    return AppError::invalid("invalid desktop version");
  }
  auto headers = service::service_headers(&bearer, "application/json", creds.version);

  return token_exchange(std::move(endpoint).value(), headers, options, stop);
}

// Attempts count from 1. Attempt 3 shifts 500 by 2 to 2000 ms and adds 0 to 500 ms; from attempt 5
// on the delay stays at 8000 ms plus at most 2000. With attempt 1 and 123456789 nanoseconds, the
// remainder modulo 126 is 99, giving 599 ms. Capping the shift at 5 keeps it within the integer's
// width for large attempts.
std::chrono::milliseconds backoff_wait(std::uint32_t attempt, std::uint32_t nanos_in_second) {
  const std::uint64_t shift = std::min<std::uint32_t>(attempt - 1, 5);
  const std::uint64_t delay = std::min<std::uint64_t>(500ull << shift, 8000);
  return std::chrono::milliseconds(delay + nanos_in_second % (delay / 4 + 1));
}

Backoff realtime_reconnect_backoff(EventSink& app, const std::string& run_id,
                                   std::uint32_t& attempt, StopReceiver& stop) {
  // The caller owns the counter and resets it after a recovery. The events carry 1 to 5; the sixth
  // call in a row returns Exhausted with neither an event nor a pause.
  ++attempt;
  if (attempt > kAttemptsPerBudget) return Backoff::Exhausted;
  app.emit(events::with_id(events::kSttReconnecting, run_id), Json(attempt));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The sub-second part of the wall clock varies the pause. Before 1970 the remainder could be
  // negative and turn into a huge unsigned value, so such a clock counts as 0.
  const auto nanos =
      since_epoch.count() < 0
          ? 0u
          : static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() %
                1'000'000'000);
  auto left = Clock::duration(backoff_wait(attempt, nanos));
  while (left > Clock::duration::zero()) {
    const auto slice = std::min(left, Clock::duration(kWaitSlice));
    if (stop.wait_until(Clock::now() + slice) != StopReceiver::Wake::Timeout) {
      return Backoff::Stopped;
    }
    left -= slice;
  }
  return Backoff::Retry;
}

namespace {

Status run_supervisor(EventSink& app, AppState* state, const RealtimeRunParams& p,
                      StopReceiver& stop, platform::AudioBackend& backend,
                      boost::asio::io_context& ioc) {
  // Opening waits for the sound server, which may hang: a stop ends that wait, and a run
  // stopped meanwhile ends without an error.
  auto server_wait = [&stop] {
    return platform::run_server_wait([&stop] { return stop_seen(stop); });
  };
  auto opened = open_realtime_input_stream(backend, p.system, p.device_name, server_wait());
  if (!opened.ok()) {
    // The open may have failed because a stop broke off its wait, so the stop is checked before an
    // error is reported.
    if (stop_seen(stop)) return ok_status();
    return opened.error();
  }
  RealtimeCapture capture = std::move(opened).value();
  app.emit(events::with_id(events::kAudioCapturing, p.run_id), Json(nullptr));
  const RealtimeEndpoint endpoint = realtime_endpoint();
  std::uint32_t attempt = 0;
  std::string model = p.model;
  std::string api_key;
  if (const auto* direct = std::get_if<DirectCredentials>(&p.credentials)) {
    api_key = direct->api_key;
    // With a master key the stored key is sealed; it is decrypted once here and reused for later
    // reconnects.
    if (direct->master != nullptr) {
      auto plain = decrypt_sealed_key(direct->master, direct->sealed_key, stop);
      if (!plain.ok()) return plain.error();
      if (!*plain) return ok_status();  // stopped
      api_key = std::move(**plain);
    }
  }
  for (;;) {
    std::string credential;
    if (std::holds_alternative<DirectCredentials>(p.credentials)) {
      credential = api_key;
    } else {
      // Each session gets a new token, and the model then follows the token response, not p.model.
      // A failure here ends the run without drawing on the reconnect budget.
      auto token = request_realtime_token(std::get<ServiceCredentials>(p.credentials), stop);
      if (!token.ok()) return token.error();
      if (!*token) return ok_status();  // stopped
      credential = std::move((*token)->token);
      model = std::move((*token)->model);
    }
    std::atomic<bool> connected{false};
    // Holds pointers to locals of this function, which is fine because the session returns before
    // they go out of scope.
    SessionInputs in;
    in.app = &app;
    in.state = state;
    in.run_id = p.run_id;
    in.model = model;
    in.credential = std::move(credential);
    in.language = p.language;
    in.clean_up = p.clean_up;
    in.buffer = capture.buffer;
    in.device_error = capture.capture.flag;
    in.sample_rate = capture.capture.sample_rate;
    in.stop = &stop;
    in.connected = &connected;
    auto end = run_realtime_session(ioc, in, endpoint);
    // A transcript shows that the connection worked, so the budget starts over: after four losses,
    // a session that delivered one makes the next loss attempt 1 again. This comes before the end
    // is examined, so it covers lost connections too.
    if (connected.load()) attempt = 0;
    if (!end.ok()) return end.error();
    switch (*end) {
      case SessionEnd::Stopped:
        return ok_status();
      case SessionEnd::ConnectionLost:
        switch (realtime_reconnect_backoff(app, p.run_id, attempt, stop)) {
          case Backoff::Retry:
            // Leaves both switches and starts the next session on the same capture.
            continue;
          case Backoff::Exhausted:
            return AppError::io("realtime: connection lost (retry budget exhausted)");
          case Backoff::Stopped:
            return ok_status();
        }
        break;
      case SessionEnd::DeviceLost: {
        auto reopened = open_realtime_input_stream(backend, p.system, p.device_name, server_wait());
        if (reopened.ok()) {
          capture = std::move(reopened).value();
          // The page may have been told of reconnecting meanwhile: the capture runs again.
          app.emit(events::with_id(events::kAudioCapturing, p.run_id), Json(nullptr));
          attempt = 0;
          continue;
        }
        // After the pause the loop goes round with the old capture. While its error flag is set,
        // run_realtime_session returns DeviceLost before connecting, which leads back to the
        // reopen above.
        switch (realtime_reconnect_backoff(app, p.run_id, attempt, stop)) {
          case Backoff::Retry:
            continue;
          case Backoff::Exhausted:
            return AppError::io("realtime: audio device unavailable after retries");
          case Backoff::Stopped:
            return ok_status();
        }
        break;
      }
    }
  }
}

}  // namespace

void run_realtime_thread(EventSink& app, AppState* state, const RealtimeRunParams& params,
                         StopReceiver stop, platform::AudioBackend& backend) {
  Status result = ok_status();
  // Boost.Asio's own system_error is not a std::system_error, so everything is caught here:
  // whatever escapes ends this run with its error event, never the process.
  try {
    // Lives inside the try block, so leftover handlers and the connections they hold are destroyed
    // before the end events go out.
    boost::asio::io_context ioc(1);
    result = run_supervisor(app, state, params, stop, backend, ioc);
  } catch (const boost::system::system_error& e) {
    result = AppError::io(std::string("asio: ") + e.what());
  } catch (const std::system_error& e) {
    result = AppError::io(std::string("asio: ") + e.what());
  } catch (const std::exception& e) {
    result = AppError::io(std::string("realtime: unexpected failure: ") + e.what());
  } catch (...) {
    result = AppError::io("realtime: unexpected failure");
  }
  // The error precedes the stopped event, which follows success, stop and failure alike, so a
  // listener can take stopped as the end of the run.
  if (!result.ok())
    app.emit(events::with_id(events::kSttError, params.run_id), Json(result.error().message()));
  app.emit(events::with_id(events::kSttStopped, params.run_id), Json(nullptr));
}

}  // namespace bml::audio
