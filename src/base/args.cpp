/*
 * Checks a command's JSON payload against its declared arguments, then gives typed access to it.
 * decode_args walks the specs in order and returns the text of the first failure; for each
 * argument it tests presence, type, repeated keys and last the spec's own check. The Args readers,
 * apart from any(), test the type again and abort on a mismatch, so they belong after a
 * decode_args call that accepted the same payload.
 */
#include "base/args.h"

#include <cstdlib>
#include <limits>

namespace bml {

namespace {

const char* expected_name(ArgType t) {
  switch (t) {
    case ArgType::Text:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::Integer:
      return "a non-negative integer";
    case ArgType::NumberArray:
      return "a sequence of numbers";
    case ArgType::Object:
      return "a map";
    case ArgType::Any:
      return "any value";
  }
  return "a value";
}

// Says "value" for a negative integer and "type" for other mismatches: -3 for an Integer argument
// gives "invalid value: negative integer, expected a non-negative integer".
std::string mismatch(const Json& v, ArgType t) {
  std::string kind = v.is_number_integer() && v.get<std::int64_t>() < 0 ? "value" : "type";
  return "invalid " + kind + ": " + json_type_name(v) + ", expected " + expected_name(t);
}

// Returns the reason a present, non-null value does not fit `t`, or nullopt.
std::optional<std::string> check_type(const Json& v, ArgType t) {
  switch (t) {
    case ArgType::Text:
      if (v.is_string()) return std::nullopt;
      break;
    case ArgType::Boolean:
      if (v.is_boolean()) return std::nullopt;
      break;
    case ArgType::Integer:
      // Unsigned is tested first because is_number_integer() is true for it as well, and a number
      // above the int64 maximum could turn negative in the conversion on the next line.
      if (v.is_number_unsigned()) return std::nullopt;
      if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::nullopt;
      break;
    case ArgType::NumberArray:
      if (!v.is_array()) break;
      // An empty array passes. Otherwise the first element that is not a number is reported by its
      // own type: [1, "a"] gives "invalid type: string, expected a number".
      for (const auto& e : v) {
        if (!e.is_number()) {
          return "invalid type: " + std::string(json_type_name(e)) + ", expected a number";
        }
      }
      return std::nullopt;
    case ArgType::Object:
      if (v.is_object()) return std::nullopt;
      break;
    case ArgType::Any:
      return std::nullopt;
  }
  return mismatch(v, t);
}

// The first of the argument's single keys that its text repeated, if any. Argument keys are
// plain names, so the pointer of the argument's object is "/" and the key.
std::optional<std::string> repeated_single_key(const ArgSpec& spec,
                                               std::span<const RepeatedKey> repeated) {
  if (spec.single_keys.empty()) return std::nullopt;
  for (const auto& r : repeated) {
    // The length test comes first, so r.object[0] is never read from an empty pointer, which
    // stands for the payload itself. It also rules out nested objects: for the key "config",
    // "/config" matches and "/config/x" does not.
    if (r.object.size() != spec.key.size() + 1 || r.object[0] != '/' ||
        std::string_view(r.object).substr(1) != spec.key) {
      continue;
    }
    for (std::string_view k : spec.single_keys) {
      if (r.key == k) return r.key;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::optional<std::string> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                       const Json& payload, std::span<const RepeatedKey> repeated) {
  for (const auto& spec : specs) {
    const Json* v = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(spec.key);
      if (it != payload.end()) v = &*it;
    }
    // An absent key and null are the same for optional arguments; a required argument of type
    // Any accepts null as a value.
    if (v == nullptr || (v->is_null() && spec.type != ArgType::Any)) {
      // An optional argument left out ends here, without the repeated-key test or the spec's own
      // check.
      if (!spec.required) continue;
      if (v == nullptr) {
        std::string reason = "command ";
        reason += command;
        reason += " missing required key ";
        reason += spec.key;
        return invalid_args_text(spec.key, command, reason);
      }
      // Only an explicit null gets this far, so the text reads like "invalid type: null, expected
      // a string".
      return invalid_args_text(spec.key, command, mismatch(*v, spec.type));
    }
    if (auto reason = check_type(*v, spec.type)) {
      return invalid_args_text(spec.key, command, *reason);
    }
    // The parsed payload keeps just the last value of a repeated key, so the repeat can be seen
    // only in the list gathered from the text.
    if (auto key = repeated_single_key(spec, repeated)) {
      return invalid_args_text(spec.key, command, "duplicate field `" + *key + "`");
    }
    // The check may rely on the declared JSON type, which has been tested by now.
    if (spec.check != nullptr) {
      if (auto reason = spec.check(*v)) return invalid_args_text(spec.key, command, *reason);
    }
  }
  return std::nullopt;
}

// Absent, null and a payload that is not an object all give nullptr, which the opt_ readers turn
// into nullopt and the required ones into an abort.
const Json* Args::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(key);
  if (it == payload_.end() || it->is_null()) return nullptr;
  return &*it;
}

// The reference points into the payload, which Args does not own, so it must not outlive that
// payload. An optional argument needs opt_text(), since an absent or null key aborts here.
const std::string& Args::text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || !v->is_string()) std::abort();
  return v->get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) std::abort();
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  auto v = opt_boolean(key);
  if (!v) std::abort();
  return *v;
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) std::abort();
  return v->get<bool>();
}

std::uint64_t Args::integer(std::string_view key) const {
  auto v = opt_integer(key);
  if (!v) std::abort();
  return *v;
}

std::optional<std::uint64_t> Args::opt_integer(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::nullopt;
  // Unsigned first, as in check_type, so the upper half of the uint64 range is read without
  // passing through int64.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  std::abort();
}

std::vector<float> Args::numbers(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || !v->is_array()) std::abort();
  std::vector<float> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // Out-of-range doubles become infinities: a plain narrowing cast would be undefined.
    double d = e.get<double>();
    // The largest float is about 3.4e38, so 1e39 becomes infinity and -1e39 negative infinity.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax) {
      out.push_back(std::numeric_limits<float>::infinity());
    } else if (d < -kMax) {
      out.push_back(-std::numeric_limits<float>::infinity());
    } else {
      out.push_back(static_cast<float>(d));
    }
  }
  return out;
}

const Json& Args::object(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || !v->is_object()) std::abort();
  return *v;
}

const Json& Args::any(std::string_view key) const {
  // Static, so that an absent key can be answered with a reference that stays valid after the
  // call.
  static const Json kNull;
  if (!payload_.is_object()) return kNull;
  auto it = payload_.find(key);
  return it == payload_.end() ? kNull : *it;
}

}  // namespace bml
