#include "base/json.h"

#include <string>

namespace bml {

const char* json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() < 0 ? "negative integer" : "integer";
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point number";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  return "value";
}


namespace {

// nlohmann's exceptions have protected constructors; this one names the refusal.
class JsonTooDeep final : public nlohmann::json::exception {
 public:
  explicit JsonTooDeep(int max_depth)
      : nlohmann::json::exception(
            118, ("JSON nested deeper than " + std::to_string(max_depth) + " levels").c_str()) {}
};

}  // namespace

bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

Json parse_untrusted_json(std::string_view text, int max_depth) {
  if (!json_depth_within(text, max_depth)) throw JsonTooDeep(max_depth);
  return Json::parse(text);
}

Json parse_untrusted_json_or_discarded(std::string_view text, int max_depth) {
  if (!json_depth_within(text, max_depth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace bml
