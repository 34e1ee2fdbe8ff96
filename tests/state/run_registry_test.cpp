// The run registry: slots that hold one run each under its run id, stream cancel flags, and
// stopping outside the lock so a run that is slow to stop never holds up another command.
#include "state/run_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/store_fixture.h"

namespace bml {
namespace {

using std::chrono::milliseconds;

// An audio run whose stop blocks until the test lets it finish.
class SlowAudioRun final : public AudioSession {
 public:
  void stop_and_join() override {
    stopping_.set_value();
    release_.get_future().wait();
    stopped = true;
  }
  std::future<void> stopping() { return stopping_.get_future(); }
  void release() { release_.set_value(); }
  bool stopped = false;

 private:
  std::promise<void> stopping_;
  std::promise<void> release_;
};

class CountingWatcher final : public ScreenWatcher {
 public:
  explicit CountingWatcher(int* stops) : stops_(stops) {}
  void stop_and_join() override { ++*stops_; }

 private:
  int* stops_;
};

TEST(RunSlot, HoldsOneRunUnderItsIdAndStopsOnlyWhatIsTakenOut) {
  RunSlot<ScreenWatcher> slot;
  int first_stops = 0;
  int second_stops = 0;
  EXPECT_FALSE(slot.run_id().has_value());
  EXPECT_FALSE(slot.stop());

  EXPECT_FALSE(slot.put("run-1", std::make_unique<CountingWatcher>(&first_stops)));
  EXPECT_EQ(slot.run_id(), "run-1");
  EXPECT_TRUE(slot.with([](ScreenWatcher* w) { return w != nullptr; }));
  // A new run replaces the old one, which comes back to the caller unstopped.
  auto previous = slot.put("run-2", std::make_unique<CountingWatcher>(&second_stops));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous.run_id, "run-1");
  EXPECT_EQ(first_stops, 0);
  EXPECT_EQ(slot.run_id(), "run-2");

  EXPECT_TRUE(slot.stop());
  EXPECT_EQ(second_stops, 1);
  EXPECT_FALSE(slot.run_id().has_value());
  EXPECT_FALSE(slot.take());
  EXPECT_FALSE(slot.with([](ScreenWatcher* w) { return w != nullptr; }));
}

TEST(RunSlot, StoppingTheLocalServerKillsAndReapsItsProcess) {
  auto child = platform::ChildProcess::spawn({{"sleep", "600"}, std::nullopt});
  ASSERT_TRUE(child.ok()) << child.error().message();
  platform::ChildProcess* raw = child->get();
  RunSlot<platform::ChildProcess> slot;
  EXPECT_FALSE(slot.put("local-stt", std::move(child).value()));
  EXPECT_TRUE(slot.with([](platform::ChildProcess* c) { return c->running(); }));
  const pid_t pid = raw->pid();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slot.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(60000));  // a hang guard
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the pid is gone
}

TEST(RunRegistryStreams, StreamsSharingAnIdNeverRemoveEachOthersEntry) {
  RunRegistry runs;
  const std::string id = "shared-id";
  service::CancelFlag first = runs.register_stream(id);
  service::CancelFlag second = runs.register_stream(id);
  runs.unregister_stream(id, first);  // the earlier stream ends first
  EXPECT_TRUE(runs.has_stream(id));
  runs.cancel_stream(id);
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(first->load());
  runs.unregister_stream(id, second);
  EXPECT_FALSE(runs.has_stream(id));
  runs.cancel_stream(id);  // unknown id: nothing happens
  runs.cancel_stream("never-registered");
  EXPECT_FALSE(runs.has_stream("never-registered"));
  EXPECT_EQ(runs.stream_count(), 0u);
}

class RunRegistryStop : public testing::StoreFixture {};

// While one thread waits for an audio run that takes long to stop, the same slot, the other
// slots, the stream flags and other commands all answer at once.
TEST_F(RunRegistryStop, ARunSlowToStopHoldsUpNoOtherCommand) {
  auto slow = std::make_unique<SlowAudioRun>();
  SlowAudioRun* run = slow.get();
  auto stopping = run->stopping();
  ASSERT_FALSE(state->runs.audio.put("run-1", std::move(slow)));

  auto stopper = std::async(std::launch::async, [&] { return state->runs.audio.stop(); });
  ASSERT_EQ(stopping.wait_for(milliseconds(5000)), std::future_status::ready);

  auto others = std::async(std::launch::async, [&] {
    RunRegistry& runs = state->runs;
    EXPECT_FALSE(runs.audio.run_id().has_value());  // taken out before the wait began
    int stops = 0;
    EXPECT_FALSE(runs.screen_watch.put("watch-1", std::make_unique<CountingWatcher>(&stops)));
    EXPECT_TRUE(runs.screen_watch.stop());
    EXPECT_EQ(stops, 1);
    auto flag = runs.register_stream("s-1");
    EXPECT_EQ(testing::call_command(*dispatcher, "proxy_stream_cancel", {{"streamId", "s-1"}}).kind,
              Reply::Kind::Ok);
    EXPECT_TRUE(flag->load());
    runs.unregister_stream("s-1", flag);
    ok("settings_set", {{"key", "ui.theme"}, {"value", "dark"}});
    EXPECT_EQ(ok("settings_get", {{"key", "ui.theme"}}), "dark");
  });
  // The slow stop lasts until released below, so a generous wait still tells the two apart.
  const bool others_done = others.wait_for(milliseconds(30000)) == std::future_status::ready;
  EXPECT_TRUE(others_done) << "a command waited for the slow stop";
  EXPECT_EQ(stopper.wait_for(milliseconds(0)), std::future_status::timeout);  // still stopping
  EXPECT_FALSE(run->stopped);

  run->release();
  EXPECT_TRUE(stopper.get());
  others.wait();
  EXPECT_FALSE(state->runs.audio.run_id().has_value());
}

}  // namespace
}  // namespace bml
