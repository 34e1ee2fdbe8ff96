/*
 * Tests the command table and the dispatcher that runs its entries. A request goes by name to
 * invoke_handler, passes the permission, argument and state checks, then runs on the calling
 * thread or on a worker, and its Reply comes back through the request's Resolver. Most tests use a
 * private table whose handlers record threads, block or throw; they share globals that a test must
 * set up before it sends calls. The last part sends random payloads to the application's own
 * commands with a real store behind them.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "commands/command_table.h"
#include "fakes/main_loop_thread.h"
#include "store/store_fixture.h"

namespace bml {
namespace {

using testing::call_command;

TEST(CommandTable, HoldsTheFortyNineNamesAndMatchesThemExactly) {
  auto table = app_command_table().entries();
  // Changing the set of commands means changing this count and the ones below. With 14 async and 4
  // deferred entries, the other 31 are sync.
  ASSERT_EQ(table.size(), 49u);
  std::set<std::string_view> names;
  int async = 0;
  int deferred = 0;
  for (const CommandSpec* c : table) {
    names.insert(c->name);
    async += c->mode == CommandMode::Async;
    deferred += c->mode == CommandMode::Deferred;
    // A deferred entry answers through its deferred handler, every other through its handler.
    EXPECT_EQ(c->mode == CommandMode::Deferred, c->deferred != nullptr) << c->name;
    EXPECT_EQ(c->mode != CommandMode::Deferred, c->handler != nullptr) << c->name;
    EXPECT_TRUE(c->permission.empty()) << c->name;
    // The lookup must return the table's own entry, not merely one with an equal name.
    EXPECT_EQ(find_command(c->name), c);
  }
  EXPECT_EQ(names.size(), 49u);
  // open_path and launch_target wait for the desktop's answer, secret_get and secret_set may
  // wait on an unlock prompt: they answer later, without a worker waiting.
  EXPECT_EQ(async, 14);
  EXPECT_EQ(deferred, 4);
  for (const char* name : {"open_path", "launch_target", "secret_get", "secret_set"}) {
    EXPECT_EQ(find_command(name)->mode, CommandMode::Deferred) << name;
  }
  // Wrong case, a missing last letter, stray spaces, the empty name and a shell command: lookup
  // neither trims, folds case nor matches prefixes.
  for (const char* near_miss : {"Settings_get", "settings_ge", "settings_get ", " settings_get",
                                "SETTINGS_GET", "", "plugin:app|version"}) {
    EXPECT_EQ(find_command(near_miss), nullptr) << near_miss;
  }
}

// Handlers of a private table, to observe threads and the exception edge.
std::atomic<std::thread::id> g_seen_thread;
// Points to a barrier local to the test that uses it, so it must be set before the first
// async_wait call is sent.
std::barrier<>* g_all_workers = nullptr;

// The thread id goes through an atomic because a worker may write it while the test thread reads
// it.
Result<Json> record_thread(CommandContext&, const Args& args) {
  g_seen_thread = std::this_thread::get_id();
  return Json{{"echo", args.text("text")}};
}
Result<Json> wait_for_eight(CommandContext&, const Args&) {
  g_all_workers->arrive_and_wait();  // only returns once eight calls block at the same time
  return Json(true);
}
// Parsing throws the JSON library's exception, which the dispatcher has to turn into a
// SERIALIZATION failure.
Result<Json> throw_json(CommandContext&, const Args&) {
  return Json::parse("{not json");
}
// file_size without an error_code throws filesystem_error for a missing path, expected back as IO.
Result<Json> throw_fs(CommandContext&, const Args&) {
  return Json(std::filesystem::file_size("/definitely/not/here"));
}
// Fails by returning an error, the ordinary way. Entries that should be stopped before their
// handler also use it: if a check let them through, the answer would be INVALID instead of the
// expected refusal.
Result<Json> fail_invalid(CommandContext&, const Args&) {
  return AppError::invalid("key required");
}
// Boost.Asio's error is not a std::system_error; neither kind may end the process.
Result<Json> throw_boost(CommandContext&, const Args&) {
  throw boost::system::system_error(boost::asio::error::connection_refused, "connect");
}
Result<Json> throw_anything(CommandContext&, const Args&) {
  // An int has no what() and is not a std::exception, so only a catch-all handler can stop it.
  throw 42;
}

// A long-lane call that holds its worker until released, counting how many run at once.
struct LongLane {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0;
  bool released = false;
} g_long;
Result<Json> hold_long(CommandContext&, const Args&) {
  std::unique_lock lock(g_long.mu);
  // Counted under the lock, so peak is the true highest number of calls held together.
  g_long.peak = std::max(g_long.peak, ++g_long.running);
  // Wakes the test, which waits on the same condition variable for running to reach the lane's
  // limit.
  g_long.cv.notify_all();
  // Waiting gives up the mutex, which lets further calls enter and be counted. A call that starts
  // after the release finds the predicate true and passes straight through.
  g_long.cv.wait(lock, [] { return g_long.released; });
  --g_long.running;
  return Json(true);
}

constexpr ArgSpec kText[] = {{"text", ArgType::Text, true}};
// The fourth field marks a command that needs application state. Only needs_state sets it, and
// with the fixture's empty state it must be refused. long_hold alone names the long lane.
const CommandSpec kTestTable[] = {
    {"sync_echo", CommandMode::Sync, kText, false, record_thread},
    {"async_echo", CommandMode::Async, kText, false, record_thread},
    {"async_wait", CommandMode::Async, {}, false, wait_for_eight},
    {"throws_json", CommandMode::Sync, {}, false, throw_json},
    {"throws_fs", CommandMode::Async, {}, false, throw_fs},
    {"fails", CommandMode::Sync, {}, false, fail_invalid},
    {"throws_boost", CommandMode::Async, {}, false, throw_boost},
    {"throws_anything", CommandMode::Sync, {}, false, throw_anything},
    {"needs_state", CommandMode::Sync, {}, true, fail_invalid},
    {"long_hold", CommandMode::Async, {}, false, hold_long, {}, CommandLane::Long},
};
// A second group, as a host adds the shell's services: entries that need a window permission.
const CommandSpec kServiceGroup[] = {
    {"plugin:opener|open_url", CommandMode::Sync, kText, false, record_thread, "opener|open_url"},
    {"plugin:window|close", CommandMode::Async, {}, false, fail_invalid, "window|close"},
};

// The state provider returns null, as before the application has finished its setup. The pool gets
// 8 workers, the number the barrier test needs. app is declared first, so it is built before the
// dispatcher that receives it and destroyed after it.
class DispatcherTest : public ::testing::Test {
 protected:
  testing::RecordingAppHandle app;
  Dispatcher dispatcher{app, [] { return nullptr; }, 8, {kTestTable, kServiceGroup}};
};

TEST(CommandTable, ADuplicateNameAcrossGroupsIsFoundAndEndsTheProcess) {
  const CommandSpec other[] = {{"fails", CommandMode::Async, {}, false, fail_invalid}};
  // The two groups together have no clash, which the fixture depends on, since a clash ends the
  // process on construction.
  EXPECT_EQ(duplicate_command_name({kTestTable, kServiceGroup}), std::nullopt);
  EXPECT_EQ(duplicate_command_name({kTestTable, other}), "fails");
  // Passing a group twice repeats each of its names; the first one is reported.
  EXPECT_EQ(duplicate_command_name({kServiceGroup, kServiceGroup}), "plugin:opener|open_url");
  EXPECT_EQ(duplicate_command_name(app_command_groups()), std::nullopt);
  // The dispatcher tests start threads. This style runs the death test in a freshly started
  // process instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CommandTable({kTestTable, other}), "command registered twice: fails");
  testing::RecordingAppHandle app;
  // The dispatcher's constructor must catch the clash too, here with the groups the other way
  // round.
  EXPECT_DEATH(Dispatcher(app, [] { return nullptr; }, 1, {other, kTestTable}),
               "command registered twice: fails");
}

TEST_F(DispatcherTest, EntriesWithAPermissionRunOnlyForWindowsThatHoldIt) {
  // No check supplied: refused, with the shell's wording.
  Reply r = call_command(dispatcher, "plugin:opener|open_url", {{"text", "a"}});
  EXPECT_EQ(r.kind, Reply::Kind::Refused);
  // The bar in the permission name is shown as a dot in the message.
  EXPECT_EQ(r.text, "opener.open_url not allowed on window \"main\"");

  std::vector<std::pair<std::string, std::string>> asked;
  // Records each question before answering it, so the test can verify when the check was consulted
  // as well as what it decided.
  dispatcher.set_permission_check([&](std::string_view window, std::string_view permission) {
    asked.emplace_back(window, permission);
    return window == "main" && permission == "opener|open_url";
  });
  r = call_command(dispatcher, "plugin:opener|open_url", {{"text", "a"}});
  EXPECT_EQ(r.kind, Reply::Kind::Ok);
  EXPECT_EQ(r.value, Json({{"echo", "a"}}));
  // Refused before an async entry reaches the pool.
  r = call_command(dispatcher, "plugin:window|close", Json::object());
  // The handler behind this entry would fail with INVALID, so this text also shows that it did not
  // run.
  EXPECT_EQ(r.text, "window.close not allowed on window \"main\"");
  // App commands never ask.
  r = call_command(dispatcher, "sync_echo", {{"text", "b"}});
  EXPECT_EQ(r.kind, Reply::Kind::Ok);
  const std::vector<std::pair<std::string, std::string>> expected = {{"main", "opener|open_url"},
                                                                     {"main", "window|close"}};
  // Two questions for three calls: sync_echo has no permission and left no trace.
  EXPECT_EQ(asked, expected);

  // Refused on the calling thread, before the arguments are decoded.
  bool settled = false;
  Reply other;
  // The required text argument is missing as well. The permission refusal must win, so a window
  // without the right learns nothing about the arguments.
  CommandRequest req{"plugin:opener|open_url", Json::object(), "assistant",
                     Resolver([&](Reply reply) {
                       other = std::move(reply);
                       settled = true;
                     })};
  // True means the dispatcher took charge of the name, not that the command succeeded; a refusal
  // counts as handled.
  ASSERT_TRUE(dispatcher.invoke_handler(req));
  // Checked at once without waiting, which proves that the answer came during the call.
  EXPECT_TRUE(settled);
  EXPECT_EQ(other.text, "opener.open_url not allowed on window \"assistant\"");
}

TEST_F(DispatcherTest, SyncRunsOnTheCallingThreadAndAsyncOnAWorker) {
  Reply r = call_command(dispatcher, "sync_echo", {{"text", "a"}});
  EXPECT_EQ(r.kind, Reply::Kind::Ok);
  EXPECT_EQ(r.value, Json({{"echo", "a"}}));
  // The id stays in the global until the next recording call overwrites it, so it is compared
  // before async_echo is sent.
  EXPECT_EQ(g_seen_thread.load(), std::this_thread::get_id());

  r = call_command(dispatcher, "async_echo", {{"text", "b"}});
  EXPECT_EQ(r.value, Json({{"echo", "b"}}));
  EXPECT_NE(g_seen_thread.load(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, EightAsyncCallsBlockTheirWorkersAtTheSameTime) {
  // Opens only when eight calls have arrived. With seven workers or fewer the calls would wait for
  // each other and none would finish.
  std::barrier<> all(8);
  g_all_workers = &all;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    CommandRequest req{"async_wait", Json::object(), "main",
                       Resolver([&](Reply r) { done += r.kind == Reply::Kind::Ok; })};
    ASSERT_TRUE(dispatcher.invoke_handler(req));
  }
  // Polls for up to 3000 x 10 ms, or 30 seconds, so that a pool that is too small shows up as a
  // failed count instead of an endless wait.
  for (int i = 0; i < 3000 && done < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done.load(), 8);
}

TEST_F(DispatcherTest, LongLaneCallsRunBoundedAndLeaveThePoolToShortCommands) {
  constexpr int kLong = 8;
  {
    // The struct is global, so values from an earlier run, such as a repeated test, must be
    // cleared before any call is sent.
    std::lock_guard lock(g_long.mu);
    g_long.running = g_long.peak = 0;
    g_long.released = false;
  }
  std::atomic<int> done{0};
  for (int i = 0; i < kLong; ++i) {
    CommandRequest req{"long_hold", Json::object(), "main",
                       Resolver([&](Reply r) { done += r.kind == Reply::Kind::Ok; })};
    ASSERT_TRUE(dispatcher.invoke_handler(req));
  }
  {
    std::unique_lock lock(g_long.mu);
    // The pings must not start until the long lane is full; otherwise they could pass without
    // showing that the pool stays free.
    ASSERT_TRUE(g_long.cv.wait_for(lock, std::chrono::seconds(30), [] {
      return g_long.running == static_cast<int>(Dispatcher::kLongWorkers);
    }));
  }
  // Every long worker is held and the rest wait in the lane: short async calls still answer.
  std::mutex mu;
  std::condition_variable cv;
  int pings = 0;
  for (int i = 0; i < 8; ++i) {
    CommandRequest req{"async_echo", {{"text", "ping"}}, "main", Resolver([&](Reply r) {
                         std::lock_guard lock(mu);
                         // Only a reply with the right value counts, so a failed or refused ping
                         // makes the wait below run out.
                         pings += r.value == Json({{"echo", "ping"}});
                         cv.notify_all();
                       })};
    ASSERT_TRUE(dispatcher.invoke_handler(req));
  }
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return pings == 8; }));
  }
  // None of the long calls has answered yet, so the pings really did overtake them.
  EXPECT_EQ(done.load(), 0);
  {
    std::lock_guard lock(g_long.mu);
    // Set under the mutex, so a call between testing the predicate and falling asleep cannot miss
    // the wake-up.
    g_long.released = true;
    g_long.cv.notify_all();
  }
  // Returns only after the queued long calls have also run and replied, which is why done can be
  // read next without polling.
  dispatcher.drain();
  EXPECT_EQ(done.load(), kLong);
  // Equality checks both sides: the lane used all its workers and never ran more calls at once
  // than that.
  EXPECT_EQ(g_long.peak, static_cast<int>(Dispatcher::kLongWorkers));
}

TEST_F(DispatcherTest, FailuresRefusalsAndTheExceptionEdge) {
  struct Case {
    const char* command;
    Json args;
    Reply::Kind kind;
    std::string expected;  // error code, or refusal text
  };
  const Case cases[] = {
      {"fails", Json::object(), Reply::Kind::Failed, "INVALID"},
      {"throws_json", Json::object(), Reply::Kind::Failed, "SERIALIZATION"},
      {"throws_fs", Json::object(), Reply::Kind::Failed, "IO"},
      {"async_echo", Json::object(), Reply::Kind::Refused,
       "invalid args `text` for command `async_echo`: command async_echo missing required key "
       "text"},
      {"needs_state", Json::object(), Reply::Kind::Refused,
       "invalid args `state` for command `needs_state`: state not managed yet"},
  };
  // kind decides how expected is read: as the code inside the value for Failed, as the whole text
  // for Refused.
  for (const auto& c : cases) {
    Reply r = call_command(dispatcher, c.command, c.args);
    ASSERT_EQ(r.kind, c.kind) << c.command;
    if (c.kind == Reply::Kind::Failed) {
      EXPECT_EQ(r.value["code"], c.expected) << c.command;
      // An error record has exactly two fields, code and message, and code comes first.
      EXPECT_EQ(r.value.size(), 2u);
      EXPECT_EQ(r.value.begin().key(), "code");
    } else {
      EXPECT_EQ(r.text, c.expected);
    }
  }
  Reply r = call_command(dispatcher, "fails", Json::object());
  // Compares the serialized text, which fixes the field order and the prefix put before the
  // handler's message.
  EXPECT_EQ(r.value.dump(), R"({"code":"INVALID","message":"invalid input: key required"})");
  // Any other exception fails its call alone, and the dispatcher serves the next one.
  r = call_command(dispatcher, "throws_boost", Json::object());
  ASSERT_EQ(r.kind, Reply::Kind::Failed);
  EXPECT_EQ(r.value["code"], "IO");
  EXPECT_TRUE(r.value["message"].get<std::string>().starts_with(
      "io error: unexpected failure: connect: Connection refused"))
      << r.value["message"];
  r = call_command(dispatcher, "throws_anything", Json::object());
  EXPECT_EQ(r.value["message"], "io error: unexpected failure: an exception of unknown type");
  // The calling thread ran the handler that threw, so this shows the exception did not leave it or
  // the dispatcher unusable.
  EXPECT_EQ(call_command(dispatcher, "sync_echo", Json{{"text", "still here"}}).kind,
            Reply::Kind::Ok);
}

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShell) {
  bool settled = false;
  // Differs from sync_echo only in its capital letter.
  CommandRequest req{"Sync_echo", Json::object(), "main", Resolver([&](Reply) { settled = true; })};
  // On false the request must be untouched: its resolver has not been used and the caller can
  // still settle it.
  EXPECT_FALSE(dispatcher.invoke_handler(req));
  EXPECT_FALSE(settled);
  req.resolver.settle(Reply::refused("not found"));  // the shell's own answer
  EXPECT_TRUE(settled);
}

// Random argument objects across every command, with real state: every answer must be a
// result, a well-formed AppError record or an "invalid args" refusal. Run under the
// sanitizers by the test script. open_path asks GIO whether a path exists, on the main loop,
// which is where the work a command posts to the main thread then runs.
class DispatcherFuzz : public testing::StoreFixture {
 protected:
  // The loop member below is already built when this body runs, since members are constructed
  // first.
  DispatcherFuzz() { app.run_posts_on_default_context(); }

 private:
  // A member of the derived class, so it is built after the base fixture's members and destroyed
  // before them.
  testing::MainLoopThread main_loop_;
};

// Draws a JSON value of any kind. depth counts the containers around it and limits the recursion.
Json random_value(std::mt19937_64& rng, int depth = 0) {
  static const std::string kLong(300, 'a');
  static const char* const kStrings[] = {"",
                                         "x",
                                         "main",
                                         "profile",
                                         "evidence",
                                         "ui.captureHidden",
                                         "ai.apiKey",
                                         "account.token",
                                         "\"quoted\"",
                                         "NEAR(a b)",
                                         "col:val",
                                         "a*",
                                         "'; DROP TABLE entities; --",
                                         "../../etc/passwd",
                                         "\xff\xfe",
                                         "\xc3\x28",
                                         "ü漢字",
                                         "DELETE ALL",
                                         "http://127.0.0.1:9/",
                                         "/api/x",
                                         "kc1:AAAA",
                                         "b64:aGk=",
                                         "dpapi:zz",
                                         kLong.c_str()};
  // Cases 6 to 8 build containers, with 7 and 8 both giving an object. From depth 3 on only 0 to 5
  // can be drawn, so arrays and objects nest at most three deep.
  switch (rng() % (depth > 2 ? 6 : 9)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      // Gives -1 to 3, so that negative and zero counts turn up often.
      return static_cast<std::int64_t>(rng() % 5) - 1;
    case 3:
      return static_cast<double>(rng() % 1000) / 7.0;
    case 4:
      return std::string(kStrings[rng() % std::size(kStrings)]);
    case 5:
      // One draw in three is the largest unsigned value, to reach overflow in limits and offsets.
      return rng() % 3 == 0 ? Json(UINT64_MAX) : Json(static_cast<std::uint64_t>(rng() % 100));
    case 6: {
      Json a = Json::array();
      for (std::size_t n = rng() % 6; n > 0; --n) {
        // Three elements in four are numbers from -10 to 9.9, so many arrays are usable vectors;
        // the fourth kind may be anything, even another container.
        a.push_back(rng() % 4 ? Json(static_cast<double>(rng() % 200) / 10.0 - 10)
                              : random_value(rng, depth + 1));
      }
      return a;
    }
    default: {
      Json o = Json::object();
      static const char* const kKeys[] = {"id",         "kind",      "data", "parentId",
                                          "searchText", "embedding", "k",    "x"};
      // Up to four draws with repetition, and a key drawn twice keeps its later value, so the
      // object may be smaller than n.
      for (std::size_t n = rng() % 5; n > 0; --n)
        o[kKeys[rng() % std::size(kKeys)]] = random_value(rng, depth + 1);
      return o;
    }
  }
}

// Favours values that fit the declared type, so that many calls get past decoding and reach the
// handler.
Json well_typed(std::mt19937_64& rng, ArgType t) {
  switch (t) {
    case ArgType::Text:
      return random_value(rng).is_string() ? random_value(rng) : Json("kind");
    case ArgType::Boolean:
      return rng() % 2 == 0;
    case ArgType::Integer:
      return static_cast<std::uint64_t>(rng() % 20);
    case ArgType::NumberArray: {
      Json a = Json::array();
      for (std::size_t n = rng() % 8; n > 0; --n)
        a.push_back(static_cast<double>(rng() % 100) / 9.0);
      return a;
    }
    case ArgType::Object:
      return random_value(rng, 1).is_object() ? random_value(rng, 1) : Json::object();
    case ArgType::Any:
      return random_value(rng);
  }
  return nullptr;
}

// The local speech-to-text commands connect to whatever address they are given (the user's own
// server), so the system's resolver would look up a bare word ("main") as a host name: their
// addresses stay on loopback. The account and proxy commands take their service's addresses
// only and refuse a bare word before any lookup.
Json on_loopback(std::string_view command, std::string_view key, Json value) {
  const bool address = command.starts_with("local_stt_") && (key == "url" || key.ends_with("Url"));
  // Values that are not strings cannot name a host and pass through unchanged.
  if (!address || !value.is_string()) return value;
  const auto& text = value.get_ref<const std::string&>();
  // The empty string stays empty, so the commands still meet that case.
  if (text.empty() || text.starts_with("http://127.0.0.1:")) return value;
  return "http://127.0.0.1:9/" + text;
}

TEST_F(DispatcherFuzz, EveryPayloadGetsAWellFormedAnswer) {
  const auto opener_log = dir.path() / "opened.txt";
  // Must be in place before the first call, because the random commands include those that open
  // paths and addresses.
  setenv("BML_TEST_OPENER_LOG", opener_log.c_str(), 1);
  // The system's interpreter for run_python, as in the runner's tests: a version manager's
  // launcher script found first on PATH would cost half a second per call.
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The old value was copied into a string first, since the pointer from getenv may no longer be
  // valid after setenv.
  setenv("PATH", "/usr/bin:/bin", 1);
  static const std::set<std::string> kCodes = {"DB",      "IO",     "SERIALIZATION", "NOT_FOUND",
                                               "INVALID", "CRYPTO", "LAUNCH",        "UNSUPPORTED"};
  // A fixed seed gives the same sequence of commands and payloads on each run, so a failing
  // payload can be reproduced.
  std::mt19937_64 rng(20261215);
  const auto table = app_command_table().entries();
  int ok = 0, failed = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const CommandSpec& spec = *table[rng() % table.size()];
    Json payload = Json::object();
    for (const auto& arg : spec.args) {
      // For each argument, one chance in six to be absent, one in six to be anything, and four in
      // six to be drawn for its type.
      switch (rng() % 6) {
        case 0:
          break;  // absent
        case 1:
          payload[arg.key] = on_loopback(spec.name, arg.key, random_value(rng));
          break;  // anything
        default:
          payload[arg.key] =
              on_loopback(spec.name, arg.key, well_typed(rng, arg.type));  // mostly decodable
      }
    }
    if (rng() % 10 == 0) payload["extra"] = random_value(rng);
    // Replaces the whole payload, often with something that is not an object. This skips
    // on_loopback, but the keys that random_value uses include no address name.
    if (rng() % 50 == 0) payload = random_value(rng);
    Reply r = call_command(*dispatcher, std::string(spec.name), payload);
    switch (r.kind) {
      case Reply::Kind::Ok:
        ++ok;
        break;
      case Reply::Kind::Failed:
        ++failed;
        // ASSERT stops at the first malformed answer and prints it; the lines after it also index
        // into the value.
        ASSERT_TRUE(r.value.is_object() && r.value.size() == 2) << r.value.dump();
        ASSERT_TRUE(kCodes.contains(r.value["code"].get<std::string>())) << r.value.dump();
        ASSERT_TRUE(r.value["message"].is_string());
        break;
      case Reply::Kind::Refused:
        ++refused;
        // The names come from the table and its entries need no permission, so bad arguments are
        // the only refusal to expect here.
        ASSERT_TRUE(r.text.starts_with("invalid args `")) << r.text;
        break;
    }
  }
  unsetenv("BML_TEST_OPENER_LOG");
  setenv("PATH", saved_path.c_str(), 1);
  // Each kind of answer must occur at least once; otherwise the loop could pass while, say, all
  // payloads were refused at decoding.
  EXPECT_GT(ok, 0);
  EXPECT_GT(failed, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace bml
