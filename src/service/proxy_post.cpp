/*
 * Checks the inputs, sends one JSON request until its outcome is final, and turns that outcome
 * into a record or an error. The checks run first, so bad input costs no connection. RetryState
 * alone decides whether the loop goes round again, and the last outcome is what the switch
 * translates.
 */
#include "service/proxy_post.h"

#include "service/endpoint.h"
#include "service/http_client.h"
#include "service/response_text.h"
#include "service/retry_policy.h"

namespace bml::service {

Result<Json> proxy_post_with_retry(std::string_view base_url, std::string_view token,
                                   const std::optional<std::string>& version, std::string_view path,
                                   const Json& body, const ServiceOptions& options) {
  const std::string base = normalize_base_url(base_url);
  if (base.empty()) return AppError::invalid("account base URL not set");
  const std::string bearer = trim_white_space(token);
  if (bearer.empty()) return AppError::invalid("no account token");
  if (!is_valid_proxy_path(path)) return AppError::invalid("invalid proxy path");
  auto endpoint = make_endpoint(base, path);
  if (!endpoint.ok()) return endpoint.error();
  if (!is_header_safe(bearer)) return AppError::invalid("invalid account token");
  if (version && !is_header_safe(*version)) return AppError::invalid("invalid desktop version");

  // The body is serialised once, before the loop, so a repeated attempt sends the same bytes.
  const std::string text = compact_sorted(body);
  const auto headers = service_headers(&bearer, "application/json", version);
  HttpClient client(std::move(endpoint).value(), options.post, options.watch_interval);
  RetryState retry(RetryPolicy::Standard);
  HttpOutcome out;
  while (true) {
    out = post_reading_text(client, headers, text);
    const auto wait = retry.after_attempt(out.kind == HttpOutcome::Kind::Transport, out.status);
    if (!wait) break;
    wait_between_attempts(options, *wait);
  }

  switch (out.kind) {
    case HttpOutcome::Kind::Transport:
      return AppError::io("proxy request failed: " + out.transport_error);
    case HttpOutcome::Kind::Success: {
      // A success whose body could not be read is an error, because there is no answer to pass on.
      if (!out.text) return AppError::io(out.read_error);
      Json result = Json::object();
      if (auto parsed = parse_json(*out.text)) {
        result["body"] = *std::move(parsed);
        result["status"] = out.status;
      } else {
        result["body"] = normalize_upstream_body(*out.text);
        // The service's own success status is replaced here, so a caller looking at the status
        // does not take the substitute record for a real answer.
        result["status"] = 503;
      }
      return result;
    }
    case HttpOutcome::Kind::HttpError: {
      Json result = Json::object();
      // An unreadable error body counts as empty text, so the caller still learns the HTTP status.
      result["body"] = normalize_upstream_body(out.text.value_or(std::string()));
      result["status"] = out.status;
      return result;
    }
  }
  return AppError::io("proxy request failed");  // unreachable: every kind returns above
}

}  // namespace bml::service
