/*
 * Turns a clock reading into text by splitting it into whole seconds and nanoseconds, deriving the
 * date and time of day from the seconds, then appending the shortest exact fraction.
 */
#include "util/time.h"

#include <cstdio>

namespace bml {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // Floor division so instants before 1970 still get a non-negative sub-second part.
  auto secs = ns_total / 1'000'000'000;
  auto ns = ns_total % 1'000'000'000;
  // C++ division truncates toward zero: -1 ns gives secs 0 and ns -1, corrected here to secs -1
  // and ns 999999999.
  if (ns < 0) {
    ns += 1'000'000'000;
    secs -= 1;
  }
  const sys_days day = floor<days>(sys_seconds(seconds(secs)));
  const year_month_day ymd(day);
  // floor puts day at or before the instant, so tod lies in 0 to 86399 even before 1970.
  const auto tod = seconds(secs) - duration_cast<seconds>(day.time_since_epoch());
  const long long hh = tod.count() / 3600, mm = tod.count() / 60 % 60, ss = tod.count() % 60;

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), hh, mm, ss);
  std::string out(buf, static_cast<std::size_t>(n));
  if (ns != 0) {
    // Zero padding keeps the place value: 5 ms prints ".005".
    if (ns % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ns / 1'000'000));
    } else if (ns % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(ns / 1'000));
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

}  // namespace bml
