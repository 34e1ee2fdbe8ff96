// One JSON type for the whole core: insertion-ordered, so records keep their declared field
// order and payloads round-trip in the order the page wrote them.
#pragma once

#include <nlohmann/json.hpp>

namespace bml {

using Json = nlohmann::ordered_json;

// A short name of a JSON value's type for error texts ("string", "boolean", "floating point
// number", ...). Never includes the value itself: arguments may carry secrets.
const char* json_type_name(const Json& v);

}  // namespace bml
