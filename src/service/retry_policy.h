// When a service call tries again. Standard policy: at most 3 attempts, waits of 250 ms then
// 500 ms; transport failures and statuses 502 to 504 repeated, 500 repeated once, every other
// answer final. Stream policy: one repetition in all, after 400 ms, following a transport
// failure or a status of 500, 502, 503 or 504. Not thread-safe: one per call.
#pragma once

#include <optional>

#include "service/service_options.h"

namespace bml::service {

enum class RetryPolicy { Standard, Stream };

class RetryState {
 public:
  explicit RetryState(RetryPolicy policy) : policy_(policy) {}

  // Called after each attempt with its outcome (`status` is ignored for a transport failure).
  // Returns how long to wait before the next attempt, or nullopt when this outcome is final.
  std::optional<milliseconds> after_attempt(bool transport_failure, int status);

  // Attempts reported so far.
  int attempts() const { return attempts_; }

 private:
  RetryPolicy policy_;
  int attempts_ = 0;
  bool repeated_500_ = false;
};

}  // namespace bml::service
