/*
 * Exercises the `run_python` command from request to reply: the shape of its result, its use of a
 * runner attached to the application, its effect on other commands, and its refusal of bad
 * arguments. Most tests send one command and check the answer that comes back. The concurrency
 * test instead builds its own dispatcher and gathers replies through callbacks, which share
 * counters under one mutex.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "runner/python_runner.h"
#include "store/store_fixture.h"

namespace bml {
namespace {

class RunnerCommands : public testing::StoreFixture {};

TEST_F(RunnerCommands, RunPythonAnswersTheResultRecord) {
  Json r =
      ok("run_python", {{"code", "print(input())"}, {"stdin", "echo"}, {"timeoutMs", nullptr}});
  EXPECT_EQ(r["stdout"], "echo\n");
  EXPECT_EQ(r["stderr"], "");
  EXPECT_EQ(r["exitCode"], 0);
  EXPECT_EQ(r["timedOut"], false);
  EXPECT_TRUE(r["durationMs"].is_number_unsigned());
  EXPECT_EQ(r["interpreter"], "python3");
  // Comparing vectors checks key order too, so a record that sorted its keys would fail: "stderr"
  // would come before "stdout".
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exitCode", "timedOut",
                                            "durationMs", "interpreter"}));
}

TEST_F(RunnerCommands, RunPythonGoesThroughTheApplicationsRunner) {
  runner::PythonRunner runner;
  app.attach(&runner);
  for (const char* word : {"one", "two"}) {
    Json r = ok("run_python", {{"code", "print(input())"}, {"stdin", word}});
    EXPECT_EQ(r["stdout"], std::string(word) + "\n");
    // The runner's calls leave it a spare for the next one.
    EXPECT_TRUE(runner.await_spare(std::chrono::seconds(30)));
  }
  // The runner is a local, so it is detached before it goes out of scope and `app` is left with no
  // dangling pointer.
  app.attach<runner::PythonRunner>(nullptr);
}

TEST_F(RunnerCommands, LongRunsLeaveThePoolToShortCommands) {
  // The application's own sizes: eight shared workers, and the runner's lane.
  Dispatcher app_dispatcher(app, [this] { return state.get(); });
  std::mutex mu;
  std::condition_variable cv;
  int runs_done = 0, timed_out = 0;
  std::optional<int> runs_done_at_ping;
  // Eight runs would fill all eight shared workers if they used them, and the ping would then wait
  // until a run ended and see a nonzero count.
  for (int i = 0; i < 8; ++i) {
    CommandRequest req{"run_python",
                       {{"code", "import time\ntime.sleep(30)"}, {"timeoutMs", 3000}},
                       "main",
                       Resolver([&](Reply r) {
                         std::lock_guard lock(mu);
                         ++runs_done;
                         // Adds 1 only for a successful reply marked timed out; the 30 s sleep
                         // outlasts the 3000 ms limit.
                         timed_out += r.kind == Reply::Kind::Ok && r.value["timedOut"] == true;
                         cv.notify_all();
                       })};
    ASSERT_TRUE(app_dispatcher.invoke_handler(req));
  }
  // A ping to a closed loopback port answers false at once, while every run is still going.
  CommandRequest ping{
      "local_stt_ping", {{"baseUrl", "http://127.0.0.1:1"}}, "main", Resolver([&](Reply r) {
        std::lock_guard lock(mu);
        EXPECT_EQ(r.value, Json(false));
        runs_done_at_ping = runs_done;
        cv.notify_all();
      })};
  ASSERT_TRUE(app_dispatcher.invoke_handler(ping));
  std::unique_lock lock(mu);
  // Even one after another, eight 3 s runs take about 24 s, well within this limit.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return runs_done == 8; }));
  ASSERT_TRUE(runs_done_at_ping.has_value());
  EXPECT_EQ(*runs_done_at_ping, 0);
  EXPECT_EQ(timed_out, 8);
}

TEST_F(RunnerCommands, RunPythonRefusesAMissingCode) {
  Reply r = testing::call_command(*dispatcher, "run_python", {{"stdin", "x"}});
  EXPECT_EQ(r.kind, Reply::Kind::Refused);
  EXPECT_NE(r.text.find("invalid args `code` for command `run_python`"), std::string::npos)
      << r.text;
}

}  // namespace
}  // namespace bml
