// The error every command returns: eight kinds, each with a stable wire code and a message
// template. Cheap to pass around; `Result<T>` carries either a value or an AppError.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace bml {

enum class ErrorKind { Db, Io, Serialization, NotFound, Invalid, Crypto, Launch, Unsupported };

class AppError {
 public:
  static AppError db(std::string inner) { return {ErrorKind::Db, std::move(inner)}; }
  static AppError io(std::string inner) { return {ErrorKind::Io, std::move(inner)}; }
  static AppError serialization(std::string inner) {
    return {ErrorKind::Serialization, std::move(inner)};
  }
  static AppError not_found(std::string inner) { return {ErrorKind::NotFound, std::move(inner)}; }
  static AppError invalid(std::string inner) { return {ErrorKind::Invalid, std::move(inner)}; }
  static AppError crypto(std::string inner) { return {ErrorKind::Crypto, std::move(inner)}; }
  static AppError launch(std::string inner) { return {ErrorKind::Launch, std::move(inner)}; }
  static AppError unsupported(std::string inner) {
    return {ErrorKind::Unsupported, std::move(inner)};
  }

  ErrorKind kind() const { return kind_; }
  const std::string& inner() const { return inner_; }

  // Stable upper-case code sent to the page ("DB", "IO", ...).
  std::string_view code() const;
  // The kind's template with the inner text filled in, e.g. "invalid input: key required".
  std::string message() const;
  // The wire record {code, message}, keys in that order.
  nlohmann::ordered_json to_wire() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(ErrorKind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}

  ErrorKind kind_;
  std::string inner_;
};

// The wire record of an error (free-function spelling used by the dispatcher).
inline nlohmann::ordered_json serialize_app_error(const AppError& e) {
  return e.to_wire();
}
inline std::string fmt_app_error(const AppError& e) {
  return e.message();
}

// A value or an AppError. Callers test `ok()` and return early on failure.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
  T& operator*() { return checked_value(); }
  const T& operator*() const { return const_cast<Result*>(this)->checked_value(); }

  const AppError& error() const {
    if (ok()) std::abort();  // asking a success for its error is a programming fault
    return std::get<1>(v_);
  }

 private:
  T& checked_value() {
    if (!ok()) std::abort();  // reading the value of a failure is a programming fault
    return std::get<0>(v_);
  }

  std::variant<T, AppError> v_;
};

// Success-or-error without a value.
struct Unit {
  bool operator==(const Unit&) const = default;
};
using Status = Result<Unit>;
inline Status ok_status() {
  return Unit{};
}

}  // namespace bml
