/*
 * Turns an AppError into its wire code, its message and the JSON record of both. All of them read
 * one table row picked by the error's kind.
 */
#include "base/app_error.h"

namespace bml {

namespace {

struct KindInfo {
  std::string_view code;
  std::string_view prefix;
};

// Rows stand in the order of ErrorKind, because info() uses the enumerator's number as the index.
constexpr KindInfo kKinds[] = {
    {"DB", "database error: "},
    {"IO", "io error: "},
    {"SERIALIZATION", "serialization error: "},
    {"NOT_FOUND", "not found: "},
    {"INVALID", "invalid input: "},
    {"CRYPTO", "crypto error: "},
    {"LAUNCH", "launch error: "},
    {"UNSUPPORTED", "unsupported: "},
};

const KindInfo& info(ErrorKind k) {
  return kKinds[static_cast<int>(k)];
}

}  // namespace

std::string_view AppError::code() const {
  return info(kind_).code;
}

std::string AppError::message() const {
  std::string out(info(kind_).prefix);
  out += inner_;
  return out;
}

nlohmann::ordered_json AppError::to_wire() const {
  nlohmann::ordered_json j;
  j["code"] = std::string(code());
  j["message"] = message();
  return j;
}

}  // namespace bml
