// One JSON type for the whole core: insertion-ordered, so records keep their declared field
// order and payloads round-trip in the order the page wrote them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bml {

using Json = nlohmann::ordered_json;

// A short name of a JSON value's type for error texts ("string", "boolean", "floating point
// number", ...). Never includes the value itself: arguments may carry secrets.
const char* json_type_name(const Json& v);

}  // namespace bml

namespace bml {

// Deepest nesting of arrays and objects accepted from a page or the network. Copying and
// comparing a parsed value recurse once per level, so a deeper document could exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

// Parses JSON text from outside the process. Throws `nlohmann::json::parse_error` for malformed
// text and `JsonTooDeep` (also a `nlohmann::json::exception`, so existing handlers map it to
// the serialization error) for nesting beyond `max_depth`, before any value is built.
Json parse_untrusted_json(std::string_view text, int max_depth = kMaxJsonDepth);

// A key that one object of a parsed text holds more than once: `object` is the JSON pointer of
// that object ("" for the outermost value), `key` the key as decoded.
struct RepeatedKey {
  std::string object;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};

// parse_untrusted_json that also lists, in text order, every key an object repeats. The value
// keeps the last of each repeated key, as without the list.
Json parse_untrusted_json(std::string_view text, std::vector<RepeatedKey>& repeated,
                          int max_depth = kMaxJsonDepth);

// The same with no exceptions: a discarded value for malformed or too-deep text.
Json parse_untrusted_json_or_discarded(std::string_view text, int max_depth = kMaxJsonDepth);

// True when no array or object in `text` nests deeper than `max_depth` (brackets inside strings
// do not count). Linear, no allocation.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace bml
