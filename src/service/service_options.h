// Limits and the waiting primitive of the account-service calls, one options struct for all of
// them so tests can shorten every limit and observe every wait. The defaults are the product's
// values; production code always uses default_service_options().
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace bml::service {

using std::chrono::milliseconds;

// Blocks the calling thread for the given time (the waits between attempts).
using Sleeper = std::function<void(milliseconds)>;

// Time limits of one HTTP client.
struct ClientLimits {
  milliseconds connect;                       // establishing the connection (TCP and TLS)
  std::optional<milliseconds> whole_request;  // connecting, sending and reading the whole
                                              // response; none = unlimited
  std::optional<milliseconds> each_read;      // longest silence while waiting for data;
                                              // none = unlimited
};

struct ServiceOptions {
  // Waits between attempts. Default: std::this_thread::sleep_for.
  Sleeper sleep;
  // Generic JSON call. Default: connect 30 s, whole request 120 s.
  ClientLimits post{std::chrono::seconds(30), std::chrono::seconds(120), std::nullopt};
  // Streamed answer. Default: connect 15 s, each read 60 s, no whole-request limit.
  ClientLimits stream{std::chrono::seconds(15), std::nullopt, std::chrono::seconds(60)};
  // Sign-in code exchange. Default: connect 30 s, whole request 20 s.
  ClientLimits exchange{std::chrono::seconds(30), std::chrono::seconds(20), std::nullopt};
  // Token mint. Default: connect 30 s, whole request 15 s.
  ClientLimits mint{std::chrono::seconds(30), std::chrono::seconds(15), std::nullopt};
  // How often a transfer that is waiting for data looks at its stop request and its silence
  // limit. Default: 50 ms.
  milliseconds watch_interval{50};
};

// The product's limits with a real sleeper. Safe from any thread.
const ServiceOptions& default_service_options();

// Sleeps through options.sleep, or for real when it is empty.
void wait_between_attempts(const ServiceOptions& options, milliseconds wait);

}  // namespace bml::service
