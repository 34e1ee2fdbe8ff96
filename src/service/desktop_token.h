// The two calls that obtain a desktop token: trading a sign-in code and its PKCE verifier, and
// minting from a credential the page holds. One attempt each, no retry; the service's JSON
// reply, refusals included, is the result unchanged. Each blocks its pool worker for at most
// its whole-request limit and shares no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json.h"
#include "service/service_options.h"

namespace bml::service {

// POSTs {code, codeVerifier, deviceId?, deviceName?} (trimmed code and verifier; a device
// field only when not blank, then unchanged) to base + "/api/desktop/token" without
// Authorization. Fails with Invalid "account base URL not set", "missing auth code",
// "missing PKCE verifier" (in that order), then for an unusable base URL; with Io
// "token exchange failed: {}" when no answer arrives; for an answer that is not JSON with
// Invalid "bad token response: {}" (success status) or Io "token HTTP {}: {}" (error status).
Result<Json> exchange_auth_code(std::string_view base_url, std::string_view code,
                                std::string_view verifier,
                                const std::optional<std::string>& device_id,
                                const std::optional<std::string>& device_name,
                                const ServiceOptions& options = default_service_options());

// POSTs {deviceId?, deviceName?} to base + "/api/desktop/token" with Authorization
// "Bearer {trimmed credential}". Fails with Invalid "account base URL not set",
// "no session/refresh credential", then for an unusable base URL or a credential with control
// characters; with Io "token request failed: {}" when no answer arrives; non-JSON answers as
// for exchange_auth_code.
Result<Json> mint_desktop_token(std::string_view base_url, std::string_view credential,
                                const std::optional<std::string>& device_id,
                                const std::optional<std::string>& device_name,
                                const ServiceOptions& options = default_service_options());

}  // namespace bml::service
