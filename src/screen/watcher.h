// The screen watcher: one thread that captures a monitor at a fixed pace, fingerprints each
// capture, and marks the newest image "settled" once the screen has stayed unchanged for the
// settle time. Change is judged only by fingerprint distance against the reference taken at
// the last change. The thread owns its screen source (one display connection per thread); the
// snapshot is shared with readers under its own lock, which the thread holds for one update
// and the emission of at most one event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "platform/screen_source.h"
#include "state/app_state.h"

namespace bml::screen {

inline constexpr std::uint64_t kDefaultIntervalMs = 1200;
inline constexpr std::uint64_t kMinIntervalMs = 700;
inline constexpr std::uint64_t kDefaultSettleMs = 900;
inline constexpr std::uint64_t kMinSettleMs = 300;
inline constexpr int kChangeBits = 7;  // a distance of at least this many bits is a change
inline constexpr std::uint64_t kSleepSliceMs = 100;

struct WatchTiming {
  std::uint64_t interval_ms;
  std::uint64_t settle_ms;
};

// Defaults 1200 / 900 ms; given values are raised to 700 / 300 ms.
WatchTiming watch_timing(std::optional<std::uint64_t> interval_ms,
                         std::optional<std::uint64_t> settle_ms);

using Instant = std::chrono::steady_clock::time_point;

// Time as the watcher sees it: the monotonic clock in the app, a virtual one in tests.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

std::shared_ptr<WatchClock> steady_watch_clock();

struct WatchSnapshot {
  std::optional<std::string> latest_png, settled_png, previous_png;
  std::optional<Instant> changed_at;
  std::uint64_t latest_hash = 0, settled_hash = 0, previous_hash = 0;
  std::uint64_t revision = 0;
  bool settled = false;
};

struct WatchEvent {
  std::uint64_t hash;
  std::uint64_t revision;
  bool settled;
};

// One successful cycle's update: the event to emit on a settle or on leaving the settled
// state, none otherwise.
std::optional<WatchEvent> apply_frame(WatchSnapshot& s, std::string png, std::uint64_t hash,
                                      Instant now, std::uint64_t settle_ms);

// {pngBase64, hash, prevPngBase64, prevHash, revision, settled, stableMs}.
Json snapshot_json(const WatchSnapshot& s, bool include_previous, Instant now);

// {hash, revision, settled}.
Json event_json(const WatchEvent& e);

using SourceFactory = std::function<std::unique_ptr<platform::ScreenSource>()>;
// Emits one event; failures are the sink's own business (ignored).
using EventSink = std::function<void(const std::string& name, const Json& payload)>;

struct WatchConfig {
  std::string run_id;
  std::optional<std::uint64_t> monitor;
  WatchTiming timing;
};

class Watcher final : public ScreenWatcher {
 public:
  // Starts the thread; `factory` is called on it.
  Watcher(WatchConfig config, SourceFactory factory, std::shared_ptr<WatchClock> clock,
          EventSink sink);
  ~Watcher() override;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Sets the stop flag and waits for the thread; the thread notices within one sleep slice,
  // or after the cycle it is in. Idempotent.
  void stop_and_join() override;

  // The snapshot record, read under the snapshot lock.
  Json snapshot(bool include_previous);

 private:
  void run();
  void cycle(platform::ScreenSource& source);

  const WatchConfig config_;
  const SourceFactory factory_;
  const std::shared_ptr<WatchClock> clock_;
  const EventSink sink_;
  std::atomic<bool> stop_{false};
  std::mutex snapshot_mu_;
  WatchSnapshot snapshot_;  // guarded by snapshot_mu_
  std::thread thread_;      // last: starts once everything above exists
};

}  // namespace bml::screen
