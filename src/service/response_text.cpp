/*
 * Parses reply text and builds a substitute record when parsing fails, and also writes JSON in a
 * key-sorted form. normalize_upstream_body tries parse_json first and looks for the cause only
 * after it has failed.
 */
#include "service/response_text.h"

#include <nlohmann/json.hpp>

#include "service/endpoint.h"
#include "util/utf8.h"

namespace bml::service {

std::optional<Json> parse_json(std::string_view text) {
  Json v = parse_untrusted_json_or_discarded(text);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

Json normalize_upstream_body(std::string_view text) {
  if (auto v = parse_json(text)) return *std::move(v);
  std::string error;
  if (!json_depth_within(text)) {
    error = "service reply nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  } else if (trim_white_space(text).starts_with('<')) {
    error = "Service temporarily unavailable — please try again.";
  } else {
    const std::string valid = utf8_lossy(text);
    // The cut is counted in decoded characters, not bytes, so it never splits a multi-byte
    // sequence; shorter text is kept whole.
    std::size_t pos = 0;
    for (int n = 0; n < 300 && pos < valid.size(); ++n) utf8_next(valid, pos);
    error = valid.substr(0, pos);
  }
  Json out = Json::object();
  out["code"] = "service_unavailable";
  out["error"] = std::move(error);
  out["ok"] = false;
  return out;
}

std::string compact_sorted(const Json& value) {
  // nlohmann::json keeps its object keys sorted; converting through it sorts every level.
  const nlohmann::json sorted =
      nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace bml::service
