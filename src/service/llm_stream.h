// The streamed model answer: one POST to "/api/llm/stream" whose server-sent events are relayed
// to the page as "proxy:stream:{id}" events while they arrive, ending in one final record.
// Runs on a pool worker and blocks it for as long as the stream lasts; the stream's cancel flag,
// registered with the caller's StreamCancels, is the only state it shares.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json.h"
#include "service/service_options.h"
#include "service/stream_cancel.h"

namespace bml::service {

// Delivers one event to the pages (an event sink's emit, from any thread).
using EmitEvent = std::function<void(std::string_view event, const Json& payload)>;

// Sends `body` with Accept "text/event-stream" under the stream retry policy and reads the
// answer, emitting through `emit` {delta} for each text piece and {error} for a service error on
// "proxy:stream:" + `stream_id`. The stream is registered with `cancels` under `stream_id`
// from validation to return; a cancel stops it at the next line or, once the answer has begun,
// within options.watch_interval even when the service is silent.
// Result: {ok true, text, usage} when completed or cancelled; {body {code, error}, ok false,
// status 403} for a service error; {body, ok false, partial, status 503} when the answer broke
// off; {body, ok false, status} for an HTTP error status.
// Fails with Invalid "account base URL not set", "no account token", then for an unusable base
// URL or a token or version with control characters (nothing registered or sent), and with Io
// "stream request failed: {}" when no answer arrives after the retry.
Result<Json> stream_llm_answer(const EmitEvent& emit, StreamCancels& cancels,
                               const std::string& stream_id, std::string_view base_url,
                               std::string_view token, const std::optional<std::string>& version,
                               const Json& body,
                               const ServiceOptions& options = default_service_options());

}  // namespace bml::service
