// UTF-8 validation (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF) and
// a walk over code points. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bml {

// Nullopt when `bytes` is valid UTF-8, else a description naming the offset of the first bad
// sequence (never the bytes themselves).
std::optional<std::string> utf8_error(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
  return !utf8_error(bytes).has_value();
}

// Decodes the code point starting at `pos` of valid UTF-8 text and advances `pos` past it.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal subpart (the
// WHATWG decoder's rule), so paths and query values can travel as JSON text.
std::string utf8_lossy(std::string_view bytes);

// True for the characters of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace bml
