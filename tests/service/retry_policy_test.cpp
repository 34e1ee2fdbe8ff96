/*
 * Scripted outcomes drive a retry state, where each number is an HTTP status and -1 a transport
 * failure. The tests compare the waits it hands back and the attempts it counted. Both tables go
 * through one runner that starts a fresh state for each row, so rows cannot affect each other.
 */
#include "service/retry_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace bml::service {
namespace {

constexpr int kTransport = -1;

// Feeds outcomes until the policy stops; returns the waits and how many outcomes were used.
std::pair<std::vector<int>, int> run(RetryPolicy policy, const std::vector<int>& outcomes) {
  RetryState state(policy);
  std::vector<int> waits;
  for (int o : outcomes) {
    auto w = state.after_attempt(o == kTransport, o);
    // An empty wait means stop, so later outcomes stay unused: four 502s give waits of 250 and
    // 500, then the third attempt ends the loop with the count at 3.
    if (!w) break;
    waits.push_back(static_cast<int>(w->count()));
  }
  return {waits, state.attempts()};
}

TEST(RetryPolicy, StandardSequences) {
  // A second 500 in a row ends the run after two attempts, while a 500 followed by a 502 or a
  // transport failure still reaches a third.
  const struct {
    std::vector<int> outcomes;
    std::vector<int> waits;
    int attempts;
  } cases[] = {
      {{200}, {}, 1},
      {{502, 502, 502, 502}, {250, 500}, 3},
      {{503, 504, 200}, {250, 500}, 3},
      {{500, 500}, {250}, 2},
      {{502, 500, 500}, {250, 500}, 3},
      {{500, kTransport, 200}, {250, 500}, 3},
      {{500, 502, 500}, {250, 500}, 3},
      {{kTransport, kTransport, kTransport, 200}, {250, 500}, 3},
      {{404}, {}, 1},
      {{429}, {}, 1},
      {{401}, {}, 1},
      {{501}, {}, 1},
      {{505}, {}, 1},
      {{302}, {}, 1},
  };
  for (const auto& c : cases) {
    auto [waits, attempts] = run(RetryPolicy::Standard, c.outcomes);
    EXPECT_EQ(waits, c.waits) << ::testing::PrintToString(c.outcomes);
    EXPECT_EQ(attempts, c.attempts) << ::testing::PrintToString(c.outcomes);
  }
}

TEST(RetryPolicy, StreamRepeatsOnceAfter400Ms) {
  // {502, 200} waits 400 and ends at the second attempt; 501 ends at once although 200 would
  // follow.
  const struct {
    std::vector<int> outcomes;
    std::vector<int> waits;
    int attempts;
  } cases[] = {
      {{200}, {}, 1},         {{kTransport, kTransport}, {400}, 2},
      {{500, 500}, {400}, 2}, {{501, 200}, {}, 1},
      {{502, 200}, {400}, 2}, {{504, 504}, {400}, 2},
      {{505}, {}, 1},         {{401}, {}, 1},
      {{429}, {}, 1},
  };
  for (const auto& c : cases) {
    auto [waits, attempts] = run(RetryPolicy::Stream, c.outcomes);
    EXPECT_EQ(waits, c.waits) << ::testing::PrintToString(c.outcomes);
    EXPECT_EQ(attempts, c.attempts) << ::testing::PrintToString(c.outcomes);
  }
}

}  // namespace
}  // namespace bml::service
