/*
 * Decides after each attempt whether another follows, from the attempt count, the outcome and
 * whether a 500 was already repeated.
 */
#include "service/retry_policy.h"

namespace bml::service {

std::optional<milliseconds> RetryState::after_attempt(bool transport_failure, int status) {
  const int attempt = attempts_++;
  if (!transport_failure && status < 400) return std::nullopt;
  if (policy_ == RetryPolicy::Stream) {
    if (attempt == 0 && (transport_failure || status == 500 || (status >= 502 && status <= 504))) {
      return milliseconds(400);
    }
    return std::nullopt;
  }
  // The shift doubles the wait: attempt 0 gives 250 ms, attempt 1 gives 500 ms.
  const milliseconds wait(250 << attempt);
  if (transport_failure || (status >= 502 && status <= 504)) {
    if (attempt >= 2) return std::nullopt;
    return wait;
  }
  if (status == 500) {
    // Two 500s end the call, while 500 then 503 still allows a third attempt.
    if (attempt >= 2 || repeated_500_) return std::nullopt;
    repeated_500_ = true;
    return wait;
  }
  return std::nullopt;
}

}  // namespace bml::service
