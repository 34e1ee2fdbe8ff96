/*
 * Posts a JSON request to the streaming endpoint, hands the events of the answer to the caller's
 * emitter as they arrive, and returns a closing result. After the input checks, attempts loop over
 * one HttpClient: its sink feeds bytes to an SseReader for a status below 400 and gathers them as
 * error text otherwise. RetryState decides after a failed attempt whether to wait and try again.
 * The cancel registration is held across all attempts.
 */
#include "service/llm_stream.h"

#include "base/events.h"
#include "service/endpoint.h"
#include "service/http_client.h"
#include "service/response_text.h"
#include "service/retry_policy.h"
#include "service/sse_reader.h"
#include "util/utf8.h"

namespace bml::service {

namespace {

constexpr long kReadBufferBytes = 8192;

}  // namespace

Result<Json> stream_llm_answer(const EmitEvent& emit, StreamCancels& cancels,
                               const std::string& stream_id, std::string_view base_url,
                               std::string_view token, const std::optional<std::string>& version,
                               const Json& body, const ServiceOptions& options) {
  const std::string base = normalize_base_url(base_url);
  if (base.empty()) return AppError::invalid("account base URL not set");
  const std::string bearer = trim_white_space(token);
  if (bearer.empty()) return AppError::invalid("no account token");
  auto endpoint = make_endpoint(base, "/api/llm/stream");
  if (!endpoint.ok()) return endpoint.error();
  // Trimming has already removed a line break at either end; one inside the token would begin a
  // new header line, so it is refused.
  if (!is_header_safe(bearer)) return AppError::invalid("invalid account token");
  if (version && !is_header_safe(*version)) return AppError::invalid("invalid desktop version");

  const std::string text = compact_sorted(body);
  const std::string event = events::with_id(events::kProxyStream, stream_id);
  const auto headers = service_headers(&bearer, "text/event-stream", version);
  // Made after the input checks, so a refused call registers nothing, and outside the loop, so the
  // flag each reader is given outlives that reader.
  StreamRegistration registration(cancels, stream_id);

  HttpClient client(std::move(endpoint).value(), options.stream, options.watch_interval);
  client.set_buffer_size(kReadBufferBytes);
  RetryState retry(RetryPolicy::Stream);
  while (true) {
    // The reader and the error text are new for each attempt, so nothing half-read carries over
    // into a retry.
    SseReader reader([&](const Json& payload) { emit(event, payload); }, registration.flag());
    std::string error_body;
    bool error_body_unreadable = false;
    const HttpClient::BodySink sink = [&](int status, std::string_view bytes) {
      if (status < 400) return reader.feed(bytes);
      if (error_body.size() + bytes.size() > kMaxResponseBytes) {
        error_body_unreadable = true;
        return false;
      }
      error_body.append(bytes);
      return true;
    };
    // Once the answer has begun a cancel must not wait for the next line: a silent service
    // would hold the worker until the read limit.
    const HttpClient::KeepGoing keep_going = [&](int status) {
      // An error answer is read on even after a cancel, because its body goes into the returned
      // object.
      return status >= 400 || !registration.cancelled();
    };
    const Attempt a = client.post(headers, text, sink, keep_going);

    if (!a.responded) {
      if (const auto wait = retry.after_attempt(true, 0)) {
        wait_between_attempts(options, *wait);
        continue;
      }
      // Without a response the call fails with an AppError, whereas an HTTP error status is
      // returned below as an ordinary value with "ok" false.
      return AppError::io("stream request failed: " + a.error);
    }
    if (a.status >= 400) {
      if (const auto wait = retry.after_attempt(false, a.status)) {
        wait_between_attempts(options, *wait);
        continue;
      }
      // A body that broke off or passed the cap is dropped whole, and empty text is normalised
      // instead of a fragment.
      const bool readable = !error_body_unreadable && a.error.empty();
      Json out = Json::object();
      out["body"] = normalize_upstream_body(readable ? utf8_lossy(error_body) : std::string());
      out["ok"] = false;
      out["status"] = a.status;
      return out;
    }
    // Only a body that ended by itself is announced as complete. A stream that was stopped or
    // broke off skips this and is not retried, since a second attempt could repeat events already
    // emitted.
    if (!a.stopped && a.error.empty()) reader.end_of_body();
    return reader.result(registration.cancelled());
  }
}

}  // namespace bml::service
