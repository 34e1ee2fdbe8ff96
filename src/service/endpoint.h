// Where a call to the account service may go and what may travel in its headers: base URL
// normalisation, the joined endpoint URL, the path rule of the generic call, and the checks
// that keep credentials on TLS (or on this computer) and out of header injection.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"

namespace bml::service {

// Removes Unicode white space at both ends (ASCII white space only when `text` is not valid
// UTF-8).
std::string trim_white_space(std::string_view text);

// Trims white space, then removes every trailing "/". Empty means "not set".
std::string normalize_base_url(std::string_view raw);

struct Endpoint {
  std::string url;   // normalised base followed directly by the path
  std::string host;  // the URL's host, the only part of it error texts may name
  bool loopback;     // the host is 127.0.0.0/8, ::1 or "localhost"
};

// True for a host (as a URL gives it) on this computer: 127.0.0.0/8, [::1] or "localhost".
bool is_loopback_host(std::string_view host);

// Joins a normalised, non-empty base URL and a path beginning with "/". Fails with Invalid
// "invalid account base URL" when the result does not parse as an http or https URL with a
// host, and with Invalid "account base URL must use https" for plain http to a host that is
// not on the loopback interface: what these calls carry (tokens, sign-in codes) must not cross
// the network in clear.
Result<Endpoint> make_endpoint(const std::string& base, std::string_view path);

// The path rule of the generic call: at least "/api/", compared exactly, and nothing that lets
// the request leave that prefix once a server resolves it: no "." or ".." segment, no
// percent-encoded ".", "/" or "\", no backslash, white space or control character.
bool is_valid_proxy_path(std::string_view path);

// True when `text` can be placed in a header value: no control character other than tab.
bool is_header_safe(std::string_view text);

// The headers of one attempt, in this order: Authorization "Bearer {bearer}" (when `bearer` is
// given), Content-Type "application/json", Accept `accept`, X-Desktop-Version (when `version`
// is given and not empty). Callers have checked the values with is_header_safe.
std::vector<std::string> service_headers(const std::string* bearer, std::string_view accept,
                                         const std::optional<std::string>& version);

}  // namespace bml::service
