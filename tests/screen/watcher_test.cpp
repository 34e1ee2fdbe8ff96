/*
 * Tests the screen watcher from the inside out: its timing limits, the state change made by one
 * frame, the JSON snapshot, and then the real thread. A stretch of similar frames that lasts for
 * the settle time raises the revision and sends a settled event; a clear change after that sends
 * an unsettled one. The thread tests take pictures from a script and time from a virtual clock, so
 * minutes of watching pass almost at once. Most of them poll for a visible effect, stop the
 * watcher and then read what it left.
 */
#include "screen/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

#include "fakes/fake_screen_source.h"
#include "screen/average_hash.h"
#include "screen/watch_control.h"
#include "util/base64.h"

namespace bml::screen {
namespace {

using namespace std::chrono_literals;
using testing::ScreenScript;

// Virtual time: sleeping advances it at once and records the slice.
class VirtualClock final : public WatchClock {
 public:
  Instant now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    {
      // The lock ends before the yield, so the test thread can read the clock while the watcher
      // gives way.
      std::lock_guard lock(mu_);
      now_ += d;
      slices_.push_back(d.count());
    }
    // No real time passes in this sleep, so the watcher would otherwise spin through its cycles;
    // the yield offers other threads a turn.
    std::this_thread::yield();
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::vector<std::int64_t> slices() {
    std::lock_guard lock(mu_);
    return slices_;
  }

 private:
  std::mutex mu_;
  Instant now_{};
  std::vector<std::int64_t> slices_;
};

// Collects events sent from the watcher thread. The sink holds a pointer to this object, so a
// watcher must have stopped before it is destroyed. The tests read the list without the lock only
// after such a stop.
struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> list;
  EventSink sink() {
    return [this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      list.emplace_back(name, payload);
    };
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return list.size();
  }
};

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the deadline catches an effect that arrived during the final sleep. The
  // limit is in real time, whatever the virtual clock says.
  return done();
}

TEST(WatchTiming, AppliesTheDefaultsAndFloors) {
  struct Case {
    std::optional<std::uint64_t> interval, settle;
    std::uint64_t want_interval, want_settle;
  } cases[] = {
      {0, 0, 700, 300},
      {500, 299, 700, 300},
      {700, 300, 700, 300},
      {701, 301, 701, 301},
      {std::nullopt, std::nullopt, 1200, 900},
  };
  for (const auto& c : cases) {
    auto t = watch_timing(c.interval, c.settle);
    EXPECT_EQ(t.interval_ms, c.want_interval);
    EXPECT_EQ(t.settle_ms, c.want_settle);
  }
}

// The state machine, one cycle per row, under a clock the table moves.
TEST(ApplyFrame, FollowsTheScreenStates) {
  constexpr std::uint64_t A = 0x00000000ffffffffull;
  const std::uint64_t six_off = A ^ 0x3F;    // 6 bits from A
  const std::uint64_t seven_off = A ^ 0x7F;  // 7 bits from A
  struct Step {
    const char* what;
    std::uint64_t hash;
    int at_ms;
    std::optional<WatchEvent> event;
    bool settled;
    std::uint64_t latest_hash, revision;
  } steps[] = {
      {"first image starts a stretch", A, 0, std::nullopt, false, A, 0},
      {"unchanged, too early", six_off, 899, std::nullopt, false, A, 0},
      {"unchanged at the settle time settles", six_off, 900, WatchEvent{A, 1, true}, true, A, 1},
      {"unchanged while settled", A, 1500, std::nullopt, true, A, 1},
      {"seven bits leave the settled state", seven_off, 1600, WatchEvent{seven_off, 1, false},
       false, seven_off, 1},
      {"a change while unsettled is silent", A, 1700, std::nullopt, false, A, 1},
      {"drift of 3 bits from the reference", A ^ 0x7, 2000, std::nullopt, false, A, 1},
      {"drift 6 bits from the reference settles", A ^ 0x3F, 2600, WatchEvent{A, 2, true}, true, A,
       2},
      {"drift 7 bits from the reference is a change", A ^ 0x7F, 2700,
       WatchEvent{A ^ 0x7F, 2, false}, false, A ^ 0x7F, 2},
  };
  WatchSnapshot s;
  const Instant t0{};
  for (const auto& step : steps) {
    auto ev = apply_frame(s, "png-" + std::to_string(step.at_ms), step.hash,
                          t0 + std::chrono::milliseconds(step.at_ms), 900);
    SCOPED_TRACE(step.what);
    // Must stop the test on a mismatch, because the checks below read both optionals.
    ASSERT_EQ(ev.has_value(), step.event.has_value());
    if (ev) {
      EXPECT_EQ(ev->hash, step.event->hash);
      EXPECT_EQ(ev->revision, step.event->revision);
      EXPECT_EQ(ev->settled, step.event->settled);
    }
    EXPECT_EQ(s.settled, step.settled);
    EXPECT_EQ(s.latest_hash, step.latest_hash);
    EXPECT_EQ(s.revision, step.revision);
    // The latest picture is replaced on each frame, even when the hash stays at the reference.
    EXPECT_EQ(s.latest_png, "png-" + std::to_string(step.at_ms));
  }
  // The second settle rotated the first into "previous".
  EXPECT_EQ(s.settled_png, "png-2600");
  EXPECT_EQ(s.previous_png, "png-900");
  EXPECT_EQ(s.previous_hash, A);
}

TEST(ApplyFrame, AHugeSettleTimeNeverSettlesAndDoesNotOverflow) {
  WatchSnapshot s;
  const Instant t0{};
  // As signed milliseconds this value would turn into -1, which any elapsed time exceeds, and the
  // second frame would settle at once.
  EXPECT_FALSE(apply_frame(s, "a", 1, t0, UINT64_MAX));
  EXPECT_FALSE(apply_frame(s, "b", 1, t0 + 1000h, UINT64_MAX));
  EXPECT_FALSE(s.settled);
}

TEST(SnapshotJson, ReportsSettledAndPreviousImages) {
  WatchSnapshot s;
  const Instant t0{};
  EXPECT_EQ(
      snapshot_json(s, true, t0).dump(),
      R"({"pngBase64":null,"hash":null,"prevPngBase64":null,"prevHash":null,"revision":0,"settled":false,"stableMs":0})");
  apply_frame(s, "one", 0xF0, t0, 300);
  // Counted from the start of the stretch, which exists before anything has settled.
  EXPECT_EQ(snapshot_json(s, false, t0 + 250ms)["stableMs"], 250);
  apply_frame(s, "one'", 0xF0, t0 + 300ms, 300);  // first settle
  // Still counted from the first frame at 0, not from the settle at 300, hence 1234 below.
  Json first = snapshot_json(s, true, t0 + 1234ms);
  EXPECT_EQ(first["pngBase64"], base64_encode("one'"));
  EXPECT_EQ(first["hash"], "00000000000000f0");
  EXPECT_EQ(first["prevPngBase64"], nullptr);
  EXPECT_EQ(first["prevHash"], nullptr);
  EXPECT_EQ(first["stableMs"], 1234);
  // 0xF0F0F0F0 differs from 0xF0 in 12 bits, well over the limit of 6. The snapshot goes on
  // showing the last settled picture, with the settled flag off.
  apply_frame(s, "two", 0xF0F0F0F0ull, t0 + 2s, 300);  // change
  EXPECT_EQ(snapshot_json(s, false, t0 + 2s)["pngBase64"], base64_encode("one'"));
  EXPECT_EQ(snapshot_json(s, false, t0 + 2s)["settled"], false);
  apply_frame(s, "two'", 0xF0F0F0F0ull, t0 + 3s, 300);  // second settle
  // Leaving out the previous picture drops only its large Base64 text; its hash is still reported.
  Json without = snapshot_json(s, false, t0 + 3s);
  EXPECT_EQ(without["prevPngBase64"], nullptr);
  EXPECT_EQ(without["prevHash"], "00000000000000f0");
  Json with = snapshot_json(s, true, t0 + 3s);
  EXPECT_EQ(with["prevPngBase64"], base64_encode("one'"));
  EXPECT_EQ(with["revision"], 2);
  EXPECT_EQ(with["hash"], "00000000f0f0f0f0");
}

// Gives each thread test its own script, virtual clock, event list and slot. TearDown stops the
// watcher while these members still exist, since its thread uses them. A test may stop it earlier,
// as a second stop does no harm.
class WatcherThread : public ::testing::Test {
 protected:
  std::shared_ptr<ScreenScript> script = std::make_shared<ScreenScript>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  Events events;
  WatchSlot slot;

  Status start(std::string run_id, std::optional<std::uint64_t> interval = std::nullopt,
               std::optional<std::uint64_t> monitor = std::nullopt) {
    // The settle time is left at its default of 900 ms, so at the default interval of 1200 ms the
    // second similar picture already settles.
    return start_watch(slot, {std::move(run_id), monitor, interval, std::nullopt},
                       {testing::fake_sources(script), clock, events.sink()});
  }
  void TearDown() override { stop_watch(slot); }
};

TEST_F(WatcherThread, SettlesAfterTheSettleTimeAndSleepsInSlices) {
  // A still screen: cycle 0 starts the stretch, cycle 1 (1200 ms later) settles.
  ASSERT_TRUE(start("run-1").ok());
  ASSERT_TRUE(eventually([&] { return events.size() == 1; }));
  // The count includes the monitor check made by the start. Four means that check and cycles 0 to
  // 2, hence two full sleeps of twelve slices, the 24 read below.
  ASSERT_TRUE(eventually([&] { return script->cycles() >= 4; }));
  stop_watch(slot);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.list[0].first, "screen:run-1:watch");
  EXPECT_EQ(events.list[0].second.dump(),
            R"({"hash":"0000000000000001","revision":1,"settled":true})");
  // 1200 ms per cycle as twelve slices of 100 ms; none longer.
  auto slices = clock->slices();
  ASSERT_GE(slices.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(slices[i], 100) << i;
}

TEST_F(WatcherThread, AFailedCycleLeavesNoTrace) {
  // The first frame answers the start's own monitor check; cycle k runs at k * 1200 ms.
  script->frames = {{1}, {1}, {1, true}, {2, false, true}, {1}};
  std::atomic<std::int64_t> settled_at{-1};
  auto sink = events.sink();
  ASSERT_TRUE(start_watch(slot, {"r", std::nullopt, std::nullopt, std::nullopt},
                          {testing::fake_sources(script), clock,
                           [&](const std::string& name, const Json& payload) {
                             // The time is stored before the event is passed on, so once the test
                             // sees the event the value is there. The watcher has not slept since
                             // the capture, so this is the time of its cycle.
                             settled_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                                              clock->now().time_since_epoch())
                                              .count();
                             sink(name, payload);
                           }})
                  .ok());
  ASSERT_TRUE(eventually([&] { return events.size() == 1; }));
  stop_watch(slot);
  // Cycles 1 (list) and 2 (capture of another image) failed: cycle 3 settles the stretch that
  // cycle 0 began; had cycle 2 counted, the settle would come a cycle later.
  EXPECT_EQ(settled_at.load(), 3600);
  EXPECT_EQ(events.list[0].second["hash"], "0000000000000001");
  EXPECT_EQ(events.list[0].second["revision"], 1);
}

TEST_F(WatcherThread, AnExceptionEndsTheWatcherAloneAndItStillStops) {
  // From the capture layer, and from the event sink once the screen settles.
  const WatchTiming timing = watch_timing(std::nullopt, std::nullopt);
  // Built directly rather than through start_watch, so the factory's exception is raised inside
  // the watcher. One that escaped a thread would end the whole process.
  Watcher throwing_source(
      {"r", std::nullopt, timing},
      []() -> std::unique_ptr<platform::ScreenSource> {
        throw std::runtime_error("no display connection");
      },
      clock, events.sink());
  std::atomic<int> emits{0};
  Watcher throwing_sink({"s", std::nullopt, timing}, testing::fake_sources(script), clock,
                        [&](const std::string&, const Json&) {
                          ++emits;
                          throw std::runtime_error("sink gone");
                        });
  ASSERT_TRUE(eventually([&] { return emits.load() == 1; }));
  // Virtual sleeps cost almost nothing, so a watcher still alive would add many cycles during the
  // 100 ms of real time below.
  const int cycles = script->cycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(script->cycles(), cycles);  // that watcher has ended
  throwing_source.stop_and_join();
  throwing_sink.stop_and_join();
  EXPECT_EQ(events.size(), 0u);
  // The snapshot had taken in the settle before the sink threw.
  EXPECT_EQ(throwing_sink.snapshot(false)["revision"], 1);
}

TEST_F(WatcherThread, AnIntervalSliceRemainderIsSleptToo) {
  ASSERT_TRUE(start("r", 750).ok());
  // The start's check and cycles 0 and 1 make three, so one whole sleep lies between: 750 ms as
  // seven slices of 100 and one of 50.
  ASSERT_TRUE(eventually([&] { return script->cycles() >= 3; }));
  stop_watch(slot);
  auto slices = clock->slices();
  ASSERT_GE(slices.size(), 8u);
  EXPECT_EQ(std::vector<std::int64_t>(slices.begin(), slices.begin() + 8),
            (std::vector<std::int64_t>{100, 100, 100, 100, 100, 100, 100, 50}));
}

TEST_F(WatcherThread, AnOutOfRangeMonitorFallsBackToThePrimary) {
  script->displays = {{0, 0, 0, 800, 600, false}, {0, 800, 0, 1024, 768, true}};
  // Index 5 does not exist in a list of two, yet the start succeeds and each capture uses position
  // 1, the primary.
  ASSERT_TRUE(start("r", std::nullopt, 5).ok());
  ASSERT_TRUE(eventually([&] { return script->cycles() >= 2; }));
  stop_watch(slot);
  auto captured = script->captured();
  ASSERT_FALSE(captured.empty());
  for (auto i : captured) EXPECT_EQ(i, 1u);
}

TEST_F(WatcherThread, SnapshotIsNullWithoutAWatcherAndEmptyRightAfterAStart) {
  EXPECT_EQ(watch_snapshot(slot, false), nullptr);
  std::mutex gate;
  // Held by the test so that the watcher blocks in its first cycle, and the snapshot below is read
  // before any picture can arrive. The start's check must skip the gate, because this thread
  // already owns it and would wait for itself.
  std::unique_lock hold(gate);
  script->on_cycle = [&](int n) {
    if (n > 0) std::lock_guard wait_for_test(gate);  // 0 is the start's check, on this thread
  };
  ASSERT_TRUE(start("r").ok());
  Json s = watch_snapshot(slot, true);
  EXPECT_EQ(
      s.dump(),
      R"({"pngBase64":null,"hash":null,"prevPngBase64":null,"prevHash":null,"revision":0,"settled":false,"stableMs":0})");
  // Released before the stop, which has to wait for a thread that is blocked on this gate.
  hold.unlock();
  stop_watch(slot);
  EXPECT_EQ(watch_snapshot(slot, false), nullptr);
  stop_watch(slot);  // twice is fine
}

TEST_F(WatcherThread, ARestartEndsTheOldThreadBeforeTheNewOneStarts) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> overlap{false};
  script->on_cycle = [&](int) {
    // Runs on a watcher thread; two watchers would be seen here at once.
    int now = ++running;
    if (now > 1) overlap = true;
    most = std::max(most.load(), now);
    // Stretches each cycle so that two watchers running together would very likely meet here.
    std::this_thread::sleep_for(2ms);
    --running;
  };
  ASSERT_TRUE(start("old").ok());
  ASSERT_TRUE(eventually([&] { return events.size() == 1; }));
  ASSERT_TRUE(start("new").ok());
  // A settled still screen sends nothing more, so the old run adds one event and the second comes
  // from the new run.
  ASSERT_TRUE(eventually([&] { return events.size() == 2; }));
  stop_watch(slot);
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(events.list[0].first, "screen:old:watch");
  EXPECT_EQ(events.list[1].first, "screen:new:watch");
  EXPECT_EQ(events.list[1].second["revision"], 1);  // a fresh snapshot
}

TEST_F(WatcherThread, StartFailsCleanlyWithoutMonitorsOrAList) {
  ASSERT_TRUE(start("old").ok());
  script->displays.clear();
  auto none = start("new");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "not found: no monitor available to watch");
  // The old watcher is stopped before the monitors are checked, so a failed start leaves the slot
  // empty instead of keeping the old run.
  EXPECT_EQ(watch_snapshot(slot, false), nullptr) << "the old watcher is stopped";
  script->displays = {{0, 0, 0, 10, 10, true}};
  script->frames = {{1, true}};
  auto list = start("again");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "io error: enumerate monitors: server went away");
  EXPECT_EQ(watch_snapshot(slot, false), nullptr);
}

TEST(WatcherRealClock, StopsDuringTheSleepBetweenCycles) {
  auto script = std::make_shared<ScreenScript>();
  Events events;
  WatchSlot slot;
  // An interval far beyond the wait below: only a stop that cuts the sleep short ends in time.
  ASSERT_TRUE(start_watch(slot, {"r", std::nullopt, 60000, std::nullopt},
                          {testing::fake_sources(script), steady_watch_clock(), events.sink()})
                  .ok());
  // Two means the start's check and cycle 0; the short wait after it lets the thread enter its 60
  // second sleep.
  ASSERT_TRUE(eventually([&] { return script->cycles() >= 2; }));
  std::this_thread::sleep_for(30ms);
  // The stop runs on another thread so the test can time it. Waiting out the interval would take
  // about 60 seconds, twice the limit.
  auto stopped = std::async(std::launch::async, [&] { stop_watch(slot); });
  EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace bml::screen
