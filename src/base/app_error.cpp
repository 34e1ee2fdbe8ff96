#include "base/app_error.h"

namespace bml {

namespace {

struct KindInfo {
  std::string_view code;
  std::string_view prefix;
  std::string_view name;
};

constexpr KindInfo kKinds[] = {
    {"DB", "database error: ", "Db"},
    {"IO", "io error: ", "Io"},
    {"SERIALIZATION", "serialization error: ", "Serialization"},
    {"NOT_FOUND", "not found: ", "NotFound"},
    {"INVALID", "invalid input: ", "Invalid"},
    {"CRYPTO", "crypto error: ", "Crypto"},
    {"LAUNCH", "launch error: ", "Launch"},
    {"UNSUPPORTED", "unsupported: ", "Unsupported"},
};

const KindInfo& info(ErrorKind k) { return kKinds[static_cast<int>(k)]; }

}  // namespace

std::string_view AppError::code() const { return info(kind_).code; }

std::string AppError::message() const {
  std::string out(info(kind_).prefix);
  out += inner_;
  return out;
}

std::string AppError::debug() const {
  // The inner text may carry a path or a reply that is not UTF-8.
  return std::string(info(kind_).name) + "(" +
         nlohmann::json(inner_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ")";
}

nlohmann::ordered_json AppError::to_wire() const {
  nlohmann::ordered_json j;
  j["code"] = std::string(code());
  j["message"] = message();
  return j;
}

}  // namespace bml
