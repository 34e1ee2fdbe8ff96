// RFC 3339 timestamps in UTC as the native side writes them: date, "T", time with seconds, a
// fraction of 3, 6 or 9 digits (the fewest that hold the value; none when it is zero) and the
// offset written "+00:00", never "Z". With this form text order is time order. Pure functions;
// safe from any thread.
#pragma once

#include <chrono>
#include <string>

namespace bml {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t);

// The current time in that form (one clock reading).
inline std::string now_rfc3339() {
  return format_rfc3339_utc(std::chrono::system_clock::now());
}

}  // namespace bml
