// How the service's answers are read as text, and the uniform record that replaces a body
// that is not JSON. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace bml::service {

// A longer response body counts as unreadable.
constexpr std::size_t kMaxResponseBytes = 10 * 1024 * 1024;

// The parsed body when `text` is one JSON value (white space around it allowed); otherwise
// {ok: false, code: "service_unavailable", error} where `error` names a nesting too deep to
// parse safely, is a fixed apology for an HTML page, and else the first 300 characters of the
// text as received.
Json normalize_upstream_body(std::string_view text);

// `text` as one JSON value, or nullopt (also for nesting beyond kMaxJsonDepth).
std::optional<Json> parse_json(std::string_view text);

// A JSON value as compact text with object keys in ascending order at every level (the form
// of every request body this client sends).
std::string compact_sorted(const Json& value);

}  // namespace bml::service
