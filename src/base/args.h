// Declared arguments of a command and their decoding from the page's JSON payload.
// Decoding checks presence and JSON type in declaration order and stops at the first failure
// with the plain-text refusal the page expects; handlers then read typed values through Args.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace bml {

enum class ArgType { Text, Boolean, Integer, NumberArray, Object, Any };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required;
  // Further shape check of a present value (a record argument's fields); returns the reason
  // it does not decode, or nullopt.
  std::optional<std::string> (*check)(const Json& value) = nullptr;
  // Keys of a record argument that its text may give once only ("duplicate field `{}`").
  std::span<const std::string_view> single_keys = {};
};

// Validates `payload` against `specs`. Returns the refusal text for the first failing argument,
// or nullopt when every argument decodes. The text names the key, the command and the expected
// type, never the offending value. `repeated` are the keys the payload's text repeated, their
// objects' pointers relative to the payload (the command request's list).
std::optional<std::string> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                       const Json& payload,
                                       std::span<const RepeatedKey> repeated = {});

// The refusal text for a missing or ill-typed argument (also used by the shell for its own
// argument refusals).
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// Typed read access to a payload that decode_args accepted. Reading a key that was not declared
// with a matching type is a programming fault and ends the process.
class Args {
 public:
  explicit Args(const Json& payload) : payload_(payload) {}

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  // Non-negative integers; values beyond uint64 never decode (they arrive as floats).
  std::uint64_t integer(std::string_view key) const;
  std::optional<std::uint64_t> opt_integer(std::string_view key) const;
  std::vector<float> numbers(std::string_view key) const;
  const Json& object(std::string_view key) const;
  // Any JSON value; absent reads as null.
  const Json& any(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  const Json& payload_;
};

}  // namespace bml
