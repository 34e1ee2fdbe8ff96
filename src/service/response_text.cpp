#include "service/response_text.h"

#include <nlohmann/json.hpp>

#include "service/endpoint.h"
#include "util/utf8.h"

namespace bml::service {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of a well-formed sequence at `i`, or 0; `prefix` gets the length of the longest
// well-formed prefix (at least 1), which is replaced as one unit.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& prefix) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  prefix = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char cc = b(i + k);
    if (cc < lo || cc > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    prefix = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t prefix = 1;
    const std::size_t n = sequence_at(bytes, i, prefix);
    if (n == 0) {
      out.append(kReplacement);
      i += prefix;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<Json> parse_json(std::string_view text) {
  Json v = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

Json normalize_upstream_body(std::string_view text) {
  if (auto v = parse_json(text)) return *std::move(v);
  std::string error;
  if (trim_white_space(text).starts_with('<')) {
    error = "Service temporarily unavailable — please try again.";
  } else {
    const std::string valid = utf8_lossy(text);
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
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace bml::service
