// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding is strict: the
// length must be a multiple of four, padding must be present and canonical, and the unused
// bits of the last symbol must be zero, so every byte string has exactly one encoding.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bml {

std::string base64_encode(std::string_view bytes);

struct Base64Result {
  std::optional<std::string> bytes;  // the decoded bytes, or nullopt
  std::string error;                 // why decoding failed (never quotes the input)
};

Base64Result base64_decode(std::string_view text);

}  // namespace bml
