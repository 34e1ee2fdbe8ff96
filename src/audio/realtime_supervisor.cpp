#include "audio/realtime_supervisor.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "audio/devices.h"
#include "base/app_handle.h"
#include "base/json.h"
#include "service/endpoint.h"
#include "service/http_client.h"
#include "service/response_text.h"
#include "service/retry_policy.h"
#include "util/thread_entry.h"

namespace bml::audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kAttemptsPerBudget = 5;
constexpr auto kWaitSlice = 100ms;
constexpr auto kTokenWholeRequest = 12s;
constexpr const char* kDefaultModel = "gpt-4o-transcribe";

bool stop_seen(StopReceiver& rx) {
  return rx.wait_until(Clock::now()) != StopReceiver::Wake::Timeout;
}

Result<RealtimeToken> token_exchange(service::Endpoint endpoint, std::vector<std::string> headers,
                                     const service::ServiceOptions& options) {
  service::ClientLimits limits = options.post;
  limits.whole_request = kTokenWholeRequest;
  service::HttpClient client(std::move(endpoint), limits, options.watch_interval);
  service::RetryState retry(service::RetryPolicy::Standard);
  const std::string body = "{}";
  service::HttpOutcome out;
  while (true) {
    out = service::post_reading_text(client, headers, body);
    const auto wait =
        retry.after_attempt(out.kind == service::HttpOutcome::Kind::Transport, out.status);
    if (!wait) break;
    service::wait_between_attempts(options, *wait);
  }
  switch (out.kind) {
    case service::HttpOutcome::Kind::Transport:
      return AppError::io("realtime-token request failed: " + out.transport_error);
    case service::HttpOutcome::Kind::HttpError: {
      const Json normalized = service::normalize_upstream_body(out.text.value_or(std::string()));
      std::string message = "could not start instant transcription";
      if (normalized.is_object()) {
        if (auto it = normalized.find("error"); it != normalized.end() && it->is_string()) {
          message = it->get<std::string>();
        }
      }
      return AppError::io("realtime-token HTTP " + std::to_string(out.status) + ": " + message);
    }
    case service::HttpOutcome::Kind::Success:
      break;
  }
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
  if (token.token.empty()) return AppError::invalid("realtime token missing in response");
  token.model = kDefaultModel;
  if (auto it = parsed.find("model"); it != parsed.end() && it->is_string()) {
    token.model = it->get<std::string>();
  }
  return token;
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
  if (!service::is_header_safe(bearer)) return AppError::invalid("invalid account token");
  if (creds.version && !service::is_header_safe(*creds.version)) {
    return AppError::invalid("invalid desktop version");
  }
  auto headers = service::service_headers(&bearer, "application/json", creds.version);

  // The exchange runs on a thread of its own that owns everything it uses, so a stop can
  // end the run at once while a slow service is still answering.
  auto promise = std::make_shared<std::promise<Result<RealtimeToken>>>();
  auto done = promise->get_future();
  try {
    std::thread([promise, endpoint = std::move(endpoint).value(), headers = std::move(headers),
                 options]() mutable {
      Result<RealtimeToken> result = AppError::io("realtime-token request failed");
      if (auto escaped = catch_escaped(
              [&] { result = token_exchange(std::move(endpoint), std::move(headers), options); })) {
        result = AppError::io("realtime-token request failed: " + *escaped);
      }
      promise->set_value(std::move(result));
    }).detach();
  } catch (const std::system_error& e) {
    return AppError::io(std::string("cannot start the token request: ") + e.what());
  }
  while (done.wait_for(kWaitSlice) != std::future_status::ready) {
    if (stop_seen(stop)) return std::optional<RealtimeToken>();
  }
  auto result = done.get();
  if (!result.ok()) return result.error();
  return std::optional<RealtimeToken>(std::move(result).value());
}

std::chrono::milliseconds backoff_wait(std::uint32_t attempt, std::uint32_t nanos_in_second) {
  const std::uint64_t shift = std::min<std::uint32_t>(attempt - 1, 5);
  const std::uint64_t delay = std::min<std::uint64_t>(500ull << shift, 8000);
  return std::chrono::milliseconds(delay + nanos_in_second % (delay / 4 + 1));
}

Backoff realtime_reconnect_backoff(AppHandle& app, const std::string& run_id,
                                   std::uint32_t& attempt, StopReceiver& stop) {
  ++attempt;
  if (attempt > kAttemptsPerBudget) return Backoff::Exhausted;
  app.emit("stt:" + run_id + ":reconnecting", Json(attempt));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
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

Status run_supervisor(AppHandle& app, AppState* state, const RealtimeRunParams& p,
                      StopReceiver& stop, platform::AudioBackend& backend,
                      boost::asio::io_context& ioc) {
  auto opened = open_realtime_input_stream(backend, p.system, p.device_name);
  if (!opened.ok()) return opened.error();
  RealtimeCapture capture = std::move(opened).value();
  const RealtimeEndpoint endpoint = realtime_endpoint();
  std::uint32_t attempt = 0;
  std::string model = p.model;
  for (;;) {
    std::string credential;
    if (const auto* direct = std::get_if<DirectCredentials>(&p.credentials)) {
      credential = direct->api_key;
    } else {
      auto token = request_realtime_token(std::get<ServiceCredentials>(p.credentials), stop);
      if (!token.ok()) return token.error();
      if (!*token) return ok_status();  // stopped
      credential = std::move((*token)->token);
      model = std::move((*token)->model);
    }
    std::atomic<bool> connected{false};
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
    if (connected.load()) attempt = 0;
    if (!end.ok()) return end.error();
    switch (*end) {
      case SessionEnd::Stopped:
        return ok_status();
      case SessionEnd::ConnectionLost:
        switch (realtime_reconnect_backoff(app, p.run_id, attempt, stop)) {
          case Backoff::Retry:
            continue;
          case Backoff::Exhausted:
            return AppError::io("realtime: connection lost (retry budget exhausted)");
          case Backoff::Stopped:
            return ok_status();
        }
        break;
      case SessionEnd::DeviceLost: {
        auto reopened = open_realtime_input_stream(backend, p.system, p.device_name);
        if (reopened.ok()) {
          capture = std::move(reopened).value();
          attempt = 0;
          continue;
        }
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

void run_realtime_thread(AppHandle& app, AppState* state, const RealtimeRunParams& params,
                         StopReceiver stop, platform::AudioBackend& backend) {
  Status result = ok_status();
  // Boost.Asio's own system_error is not a std::system_error, so everything is caught here:
  // whatever escapes ends this run with its error event, never the process.
  try {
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
  if (!result.ok()) app.emit("stt:" + params.run_id + ":error", Json(result.error().message()));
  app.emit("stt:" + params.run_id + ":stopped", Json(nullptr));
}

}  // namespace bml::audio
