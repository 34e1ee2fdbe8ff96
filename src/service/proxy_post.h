// The generic JSON call through which the page reaches every JSON endpoint of the account
// service under "/api/": one POST with the standard retry policy, every HTTP answer returned
// as a {body, status} record. Blocks the calling pool worker for the whole call; shares no
// state, so any number may run at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json.h"
#include "service/service_options.h"

namespace bml::service {

// POSTs `body` (as compact JSON text, keys sorted) to normalised `base_url` + `path` with
// Authorization "Bearer {trimmed token}" and, when `version` is not empty, X-Desktop-Version.
// Result: {body, status}: the parsed body of the service's answer, or its UpstreamError record
// when it is not JSON (a success with such a body is reported with status 503).
// Fails, before sending anything, with Invalid "account base URL not set", "no account token",
// "invalid proxy path", and then for an unusable base URL, a token or version with control
// characters; with Io "proxy request failed: {}" when no answer arrives after the retries, and
// with Io when a successful answer's body cannot be read.
Result<Json> proxy_post_with_retry(std::string_view base_url, std::string_view token,
                                   const std::optional<std::string>& version, std::string_view path,
                                   const Json& body,
                                   const ServiceOptions& options = default_service_options());

}  // namespace bml::service
