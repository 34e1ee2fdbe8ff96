#include "screen/watcher.h"

#include <algorithm>

#include "base/events.h"
#include "screen/average_hash.h"
#include "screen/png_encode.h"
#include "screen/scan.h"
#include "util/base64.h"
#include "util/thread_entry.h"
#include "util/thread_name.h"

namespace bml::screen {

namespace {

class SteadyClock final : public WatchClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

// Whole milliseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t elapsed_ms(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

Json opt_base64(const std::optional<std::string>& png) {
  return png ? Json(base64_encode(*png)) : Json(nullptr);
}

}  // namespace

WatchTiming watch_timing(std::optional<std::uint64_t> interval_ms,
                         std::optional<std::uint64_t> settle_ms) {
  return {interval_ms ? std::max(*interval_ms, kMinIntervalMs) : kDefaultIntervalMs,
          settle_ms ? std::max(*settle_ms, kMinSettleMs) : kDefaultSettleMs};
}

std::shared_ptr<WatchClock> steady_watch_clock() {
  return std::make_shared<SteadyClock>();
}

std::optional<WatchEvent> apply_frame(WatchSnapshot& s, std::string png, std::uint64_t hash,
                                      Instant now, std::uint64_t settle_ms) {
  const bool unchanged = s.latest_png && hash_distance(hash, s.latest_hash) < kChangeBits;
  if (unchanged) {
    // The reference stays the stretch's first fingerprint, so a slow drift adds up.
    s.latest_png = std::move(png);
    // Elapsed time against the settle time, never settle time added to an instant: a huge
    // settle time cannot overflow.
    if (!s.settled && s.changed_at && elapsed_ms(*s.changed_at, now) >= settle_ms) {
      s.previous_png = std::move(s.settled_png);
      s.previous_hash = s.settled_hash;
      s.settled_png = s.latest_png;
      s.settled_hash = s.latest_hash;
      s.revision += 1;
      s.settled = true;
      return WatchEvent{s.settled_hash, s.revision, true};
    }
    return std::nullopt;
  }
  s.latest_png = std::move(png);
  s.latest_hash = hash;
  s.changed_at = now;
  if (s.settled) {
    s.settled = false;
    return WatchEvent{hash, s.revision, false};
  }
  return std::nullopt;
}

Json snapshot_json(const WatchSnapshot& s, bool include_previous, Instant now) {
  Json j;
  j["pngBase64"] = opt_base64(s.settled_png);
  j["hash"] = s.settled_png ? Json(hash_text(s.settled_hash)) : Json(nullptr);
  j["prevPngBase64"] = include_previous ? opt_base64(s.previous_png) : Json(nullptr);
  j["prevHash"] = s.previous_png ? Json(hash_text(s.previous_hash)) : Json(nullptr);
  j["revision"] = s.revision;
  j["settled"] = s.settled;
  j["stableMs"] = s.changed_at ? elapsed_ms(*s.changed_at, now) : 0;
  return j;
}

Json event_json(const WatchEvent& e) {
  Json j;
  j[events::kScreenWatch.key("hash")] = hash_text(e.hash);
  j[events::kScreenWatch.key("revision")] = e.revision;
  j[events::kScreenWatch.key("settled")] = e.settled;
  return j;
}

Watcher::Watcher(WatchConfig config, SourceFactory factory, std::shared_ptr<WatchClock> clock,
                 EventSink sink)
    : config_(std::move(config)),
      factory_(std::move(factory)),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      thread_([this] {
        // The watcher has no error event: what escapes ends it, and the log says why.
        if (auto escaped = catch_escaped([this] { run(); })) {
          log_escaped_exception("screen watcher", *escaped);
        }
      }) {}

Watcher::~Watcher() {
  stop_and_join();
}

void Watcher::stop_and_join() {
  stop_.store(true, std::memory_order_seq_cst);
  if (thread_.joinable()) thread_.join();
}

Json Watcher::snapshot(bool include_previous) {
  std::lock_guard lock(snapshot_mu_);
  return snapshot_json(snapshot_, include_previous, clock_->now());
}

void Watcher::run() {
  name_this_thread("bml-watcher");
  if (stop_.load()) return;
  std::unique_ptr<platform::ScreenSource> source = factory_();
  while (true) {
    if (source) cycle(*source);
    std::uint64_t remaining = config_.timing.interval_ms;
    while (remaining > 0 && !stop_.load()) {
      const std::uint64_t slice = std::min(remaining, kSleepSliceMs);
      clock_->sleep_for(std::chrono::milliseconds(slice));
      remaining -= slice;
    }
    if (stop_.load()) return;
  }
}

void Watcher::cycle(platform::ScreenSource& source) {
  // Any failure skips the cycle and leaves no trace of it.
  auto displays = source.displays();
  if (!displays.ok()) return;
  auto chosen = pick_monitor(*displays, config_.monitor);
  if (!chosen) return;
  auto image = source.capture((*displays)[*chosen]);
  if (!image.ok()) return;
  const std::uint64_t hash = average_hash(*image);
  auto png = encode_png(*image);
  if (!png.ok()) return;
  image = platform::RgbaImage{};  // the capture is not needed during the update
  std::lock_guard lock(snapshot_mu_);
  auto event =
      apply_frame(snapshot_, std::move(png).value(), hash, clock_->now(), config_.timing.settle_ms);
  if (event) sink_(events::with_id(events::kScreenWatch, config_.run_id), event_json(*event));
}

}  // namespace bml::screen
