/*
 * Checks the text format_rfc3339_utc produces against fixed instants, then checks that sorting
 * those texts as plain strings sorts the times, although the fraction varies in length.
 */
#include "util/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace bml {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

system_clock::time_point at(long long ns) {
  // A clock that ticks coarser than a nanosecond would lose digits here, and the cases ending in
  // 678 or 1 ns would fail.
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(ns)));
}

TEST(Rfc3339, WritesTheFewestFractionDigitsAndANumericOffset) {
  constexpr long long kBase = 1740820502LL * 1'000'000'000;  // 2025-03-01T09:15:02Z
  // Fractions come in groups of three digits: 512'000'000 ns gives .512 and 1'000 ns gives
  // .000001. Before 1970 the second rounds down, so -1 ms is 23:59:59 plus .999.
  const std::pair<long long, const char*> cases[] = {
      {kBase, "2025-03-01T09:15:02+00:00"},
      {kBase + 512'000'000, "2025-03-01T09:15:02.512+00:00"},
      {kBase + 512'345'000, "2025-03-01T09:15:02.512345+00:00"},
      {kBase + 512'345'678, "2025-03-01T09:15:02.512345678+00:00"},
      {kBase + 1, "2025-03-01T09:15:02.000000001+00:00"},
      {kBase + 1'000, "2025-03-01T09:15:02.000001+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
      {-1'000'000, "1969-12-31T23:59:59.999+00:00"},
      {951782400LL * 1'000'000'000, "2000-02-29T00:00:00+00:00"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(format_rfc3339_utc(at(ns)), text);
}

TEST(Rfc3339, TextOrderIsTimeOrder) {
  constexpr long long kBase = 1740820502LL * 1'000'000'000;
  std::vector<long long> times = {kBase,
                                  kBase + 1,
                                  kBase + 100'000'000,
                                  kBase + 100'000'001,
                                  kBase + 999'999'999,
                                  kBase + 1'000'000'000,
                                  kBase + 1'000};
  // Byte order works because '+' sorts before '.' and before the digits: "02+00:00" <
  // "02.100+00:00" < "02.100000001+00:00".
  std::sort(times.begin(), times.end());
  std::vector<std::string> texts;
  for (auto t : times) texts.push_back(format_rfc3339_utc(at(t)));
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
}

}  // namespace
}  // namespace bml
