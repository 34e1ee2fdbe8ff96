// Session control through the real dispatcher, a real database and the fake capture layer.
#include "audio/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "audio/devices.h"
#include "audio/realtime_session.h"
#include "fakes/fake_audio_backend.h"
#include "peers/realtime_stand_in.h"
#include "stand_in_endpoint.h"
#include "store/store_fixture.h"

namespace bml::audio {
namespace {

// Points real-time sessions at `server` for the life of this object.
struct StandInEndpoint {
  explicit StandInEndpoint(const testing::RealtimeStandIn& server) {
    set_realtime_endpoint_for_tests(plain_endpoint(server));
  }
  // Runs on an early return from a failed ASSERT too, so the next test does not inherit the
  // endpoint.
  ~StandInEndpoint() { set_realtime_endpoint_for_tests(std::nullopt); }
  // A copy would clear the endpoint when it was destroyed, while the first object was still in
  // use.
  StandInEndpoint(const StandInEndpoint&) = delete;
  StandInEndpoint& operator=(const StandInEndpoint&) = delete;
};

using testing::FakeAudioBackend;
using testing::RealtimeStandIn;

// Runs the session commands against a fake capture layer with one microphone and one output
// monitor. The tests wait for events or opened streams before they act, because a run works on its
// own thread after audio_start has returned.
class AudioSessionTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    fake->set_devices(
        {FakeAudioBackend::device("Mic"), FakeAudioBackend::device("Monitor of Speakers", true)});
    fake->set_default_source("Mic-id");
    previous = replace_backend_for_testing(fake);
  }
  void TearDown() override {
    // The run is stopped before the backend is put back, so no run is left capturing from the
    // fake. With nothing running the command still succeeds, so tests that have already stopped
    // can end here as well.
    ok("audio_stop");
    replace_backend_for_testing(previous);
  }

  // Waits until `n` events named `name` have arrived.
  bool wait_for(const std::string& name, std::size_t n = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t seen = 0;
      for (const auto& e : app.events()) seen += e.name == name ? 1 : 0;
      if (seen >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The list of opened streams grows over all runs of a test, so `n` is a running total and not
  // the number of streams open now.
  bool wait_opened(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fake->opened().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Looks once more after the loop, so a stream opened just as the time ran out still counts.
    return fake->opened().size() >= n;
  }
  // The audio slot carries the id of the current run; no id means that no run holds it.
  bool slot_empty() { return !state->runs.audio.run_id(); }

  std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
  std::shared_ptr<platform::AudioBackend> previous;
};

TEST_F(AudioSessionTest, DeviceListCommands) {
  // Both commands list the same two devices: microphones come first for input, and monitors of
  // outputs first for output.
  EXPECT_EQ(ok("audio_input_devices"), Json::array({"Mic", "Monitor of Speakers"}));
  EXPECT_EQ(ok("audio_output_devices"), Json::array({"Monitor of Speakers", "Mic"}));
  // The number given here comes back in the message, which shows that the backend's own code
  // reaches the caller.
  fake->set_enumeration_failure(2);
  EXPECT_EQ(failure("audio_input_devices", Json::object())["message"],
            "io error: A backend-specific error has occurred: 2");
}

TEST_F(AudioSessionTest, StopMidChunkHandsTheChunkOutThenStopped) {
  EXPECT_TRUE(ok("audio_stop").is_null());  // nothing running
  EXPECT_TRUE(ok("audio_start", {{"runId", "a"}}).is_null());
  ASSERT_TRUE(wait_opened(1));
  EXPECT_EQ(fake->opened()[0].id, "Mic-id");  // the microphone by default
  EXPECT_TRUE(fake->opened()[0].follow_default);
  ASSERT_TRUE(wait_for("audio:a:level"));
  // Speech for more than three ticks, then a stop in the middle of the chunk.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (std::chrono::steady_clock::now() < until) {
    // A constant level of 0.3 counts as speech. The blocks go on without a pause, so no silence
    // ends the chunk before the stop does.
    fake->deliver(std::vector<float>(480, 0.3f));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ok("audio_stop").is_null());
  // Checked straight after the command, with no wait: audio_stop returns once the run has ended,
  // the slot is free and its last events are recorded.
  EXPECT_TRUE(slot_empty());
  const auto events = app.events();
  ASSERT_GE(events.size(), 2u);
  // The unfinished chunk comes just before "stopped", so a listener that quits at "stopped" loses
  // no speech. Its endedBy reads "silence" although a stop cut it off.
  EXPECT_EQ(events[events.size() - 2].name, "stt:a:chunk");
  EXPECT_EQ(events[events.size() - 2].payload["endedBy"], "silence");
  EXPECT_EQ(events.back().name, "stt:a:stopped");
  EXPECT_EQ(fake->live_streams(), 0);
}

TEST_F(AudioSessionTest, ModeAndSourceChoice) {
  // Mode and source are matched exactly. "Realtime" with a capital is not real-time mode, so the
  // start needs no credentials, and a null mode counts as none. "system" and "loopback" choose the
  // monitor, while "System" falls back to the default microphone. A device name chooses that
  // device, even if it is a monitor.
  struct Case {
    Json args;
    std::string device;
  } cases[] = {
      {{{"runId", "m"}, {"mode", "Realtime"}, {"source", "system"}}, "Monitor of Speakers-id"},
      {{{"runId", "m"}, {"mode", nullptr}, {"source", "loopback"}}, "Monitor of Speakers-id"},
      {{{"runId", "m"}, {"source", "System"}}, "Mic-id"},
      {{{"runId", "m"}, {"deviceName", "Monitor of Speakers"}}, "Monitor of Speakers-id"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    // No stop between the cases: a start ends the run before it. Since the opened list keeps
    // growing, the wait has to be for one more stream than last time.
    ok("audio_start", c.args);
    ASSERT_TRUE(wait_opened(++n)) << c.args.dump();
    EXPECT_EQ(fake->opened().back().id, c.device) << c.args.dump();
  }
}

TEST_F(AudioSessionTest, SameRunIdTwiceEndsTheOldRunBeforeTheNewOneSpeaks) {
  ok("audio_start", {{"runId", "same"}});
  ASSERT_TRUE(wait_for("audio:same:level"));
  // Both runs use one id, so their events cannot be told apart by name. That is why the old run
  // has to be finished before the new one sends anything.
  ok("audio_start", {{"runId", "same"}});
  // When the second start returns, the first run has ended and said so last.
  const auto first = app.events();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back().name, "stt:same:stopped");
  ASSERT_TRUE(wait_for("audio:same:level", 2));
  ok("audio_stop");
  const auto all = app.events();
  std::size_t stopped = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "stt:same:stopped") ++stopped;
  }
  // One "stopped" per run: the replaced run does not say it a second time when the new one ends.
  EXPECT_EQ(stopped, 2u);
  EXPECT_EQ(all.back().name, "stt:same:stopped");
  // The log at the second start ends with the first run's "stopped". Growing by more than one
  // means that the second run sent something besides its own "stopped".
  EXPECT_GT(all.size(), first.size() + 1);
}

TEST_F(AudioSessionTest, LossMidSpeechHandsOutThePendingChunkAndReopens) {
  ok("audio_start", {{"runId", "l"}, {"deviceName", "Mic"}});
  ASSERT_TRUE(wait_opened(1));
  EXPECT_FALSE(fake->opened()[0].follow_default);  // a named device is watched
  // Speech for at least three ticks, then the device goes away mid-speech.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (std::chrono::steady_clock::now() < until) {
    fake->deliver(std::vector<float>(480, 0.3f));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fake->fail_stream());
  // The chunk is waited for before any stop is sent, so it was the loss of the device that handed
  // it out.
  ASSERT_TRUE(wait_for("stt:l:chunk"));
  ASSERT_TRUE(wait_opened(2));
  // The run goes back to the same named device and not to whatever is the default by then.
  EXPECT_EQ(fake->opened()[1].id, "Mic-id");
  ok("audio_stop");
  std::size_t chunks = 0;
  for (const auto& e : app.events()) {
    EXPECT_NE(e.name, "stt:l:error");
    if (e.name == "stt:l:chunk") {
      ++chunks;
      EXPECT_EQ(e.payload["endedBy"], "silence");
    }
  }
  // One chunk in total: the reopened stream got no speech, so the stop has nothing pending to hand
  // out. Nor is the loss reported as an error, since the run recovered from it.
  EXPECT_EQ(chunks, 1u);
  EXPECT_EQ(app.events().back().name, "stt:l:stopped");
}

TEST_F(AudioSessionTest, OpenFailureIsAnEventNotACommandFailure) {
  fake->set_default_source(std::nullopt);
  // The command succeeds although there is no device to open, because the opening belongs to the
  // run. The page learns of the failure from the two events, the error and then "stopped".
  EXPECT_TRUE(ok("audio_start", {{"runId", "f"}}).is_null());
  ASSERT_TRUE(wait_for("stt:f:stopped"));
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, "io error: no input audio device available");
}

TEST_F(AudioSessionTest, IllTypedArgumentsAreRefusedBeforeAnythingStops) {
  ok("audio_start", {{"runId", "keep"}});
  // chunkMs has to be a whole number that is not negative, and runId a text that is present.
  for (Json args :
       {Json{{"runId", "x"}, {"chunkMs", -1}}, Json{{"runId", "x"}, {"chunkMs", 1.5}},
        Json{{"runId", "x"}, {"chunkMs", "4000"}}, Json{{"runId", 7}}, Json::object()}) {
    auto r = testing::call_command(*dispatcher, "audio_start", args);
    // Refused is distinct from Failed: the arguments could not be read, so the command's work
    // never began. A Failed start has already ended the old run, as the real-time checks below
    // show.
    EXPECT_EQ(r.kind, Reply::Kind::Refused) << args.dump();
  }
  // The first run still holds the slot and has not said "stopped".
  EXPECT_FALSE(slot_empty());
  for (const auto& e : app.events()) EXPECT_NE(e.name, "stt:keep:stopped");
}

TEST_F(AudioSessionTest, CleanUpFlagOnlyForExactlyTrue) {
  // Without a stored setting the flag is off.
  EXPECT_FALSE(read_clean_up_flag(*state));
  for (auto [value, on] :
       {std::pair{"true", true}, {"TRUE", false}, {"True", false}, {"1", false}, {"", false}}) {
    ok("settings_set", {{"key", "feature.dsp"}, {"value", value}});
    EXPECT_EQ(read_clean_up_flag(*state), on) << value;
  }
}

TEST_F(AudioSessionTest, RealtimeChecksInTheirOrder) {
  if (!kRealtimeEndpointInjectable) GTEST_SKIP() << "the endpoint is fixed outside test builds";
  // The rows fix the order of the checks: the stored key is decrypted first, then the provider is
  // compared, then credentials are looked for. A row with two faults shows which one is reported.
  // Service arguments need both URL and token to be present; empty texts pass here and fail later,
  // inside the run.
  struct Case {
    const char* what;
    std::optional<std::string> provider;
    const char* stored_key;  // plaintext to store, "!" for an undecryptable row, null for none
    Json extra;
    std::string error;      // empty: the start succeeds
    std::string run_error;  // the start of the run's error event, for service arguments
  } cases[] = {
      {"no provider row passes, service arguments",
       {},
       nullptr,
       {{"realtimeBaseUrl", "http://127.0.0.1:1"}, {"realtimeToken", "t"}},
       "",
       "io error: realtime-token request failed: "},
      {"empty service texts are accepted here",
       "openai",
       nullptr,
       {{"realtimeBaseUrl", ""}, {"realtimeToken", ""}},
       "",
       "invalid input: account base URL not set"},
      {"a stored key", "openai", "sk-1", Json::object(), ""},
      {"another provider", "anthropic", "sk-1", Json::object(),
       "invalid input: Realtime transcription requires the OpenAI provider"},
      {"only a token",
       "openai",
       nullptr,
       {{"realtimeToken", "t"}},
       "invalid input: No credentials for realtime transcription"},
      {"a broken key comes before the provider check", "anthropic", "!", Json::object(), "CRYPTO"},
  };
  RealtimeStandIn realtime({});
  const StandInEndpoint endpoint(realtime);
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = std::to_string(n++);
    // Clears what the previous row stored, so that "no provider" and "no key" really mean missing
    // rows.
    sql("DELETE FROM settings WHERE key IN ('ai.provider', 'ai.apiKey')");
    if (c.provider) {
      ok("settings_set", {{"key", "ai.provider"}, {"value", *c.provider}});
    }
    if (c.stored_key && std::string(c.stored_key) == "!") {
      // Written straight into the table, since secret_set would encrypt the text properly and
      // leave a row that can be read.
      sql("INSERT INTO settings(key, value, is_secret, updated_at) VALUES "
          "('ai.apiKey', 'kc1:AAAA', 1, '2026-01-01T00:00:00Z')");
    } else if (c.stored_key) {
      ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", c.stored_key}});
    }
    ok("audio_start", {{"runId", "before" + id}});  // a run that every start stops first
    Json args = c.extra;
    args["runId"] = "rt" + id;
    args["mode"] = "realtime";
    // Called directly because some rows expect a failure, and the kind and value of the reply are
    // examined below.
    auto r = testing::call_command(*dispatcher, "audio_start", args);
    {
      // The old run ended before the new one began; the new run's thread may already have
      // sent events of its own (a service start fails at once).
      const auto events = app.events();
      // Finds the place in the log where the old run ended. Nothing of the new run may stand
      // before it and nothing of the old run after it.
      const auto old_end = std::find_if(events.begin(), events.end(), [&](const auto& e) {
        return e.name == "stt:before" + id + ":stopped";
      });
      ASSERT_NE(old_end, events.end()) << c.what;
      EXPECT_TRUE(std::none_of(events.begin(), old_end, [&](const auto& e) {
        return e.name.starts_with("stt:rt" + id);
      })) << c.what;
      for (auto e = old_end + 1; e != events.end(); ++e) {
        EXPECT_EQ(e->name.find(":before" + id + ":"), std::string::npos) << c.what << e->name;
      }
    }
    if (c.error.empty()) {
      EXPECT_EQ(r.kind, Reply::Kind::Ok) << c.what << r.value.dump();
      // The rows that have a stored key and succeed use that key directly and ask for no token.
      if (c.stored_key) {
        // The key goes straight to the (stand-in) service; the run lasts until stopped.
        ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return realtime.connections() > 0; },
                                              std::chrono::seconds(30)))
            << c.what;
        ok("audio_stop");
        const auto events = app.events();
        EXPECT_EQ(events.back().name, "stt:rt" + id + ":stopped") << c.what;
        // The event before "stopped" must not be an error: the run was ended by the stop and had
        // not failed by itself.
        EXPECT_EQ(events[events.size() - 2].name.find(":error"), std::string::npos) << c.what;
      } else {
        // Service arguments: the token request of the run fails, as an event.
        ASSERT_TRUE(wait_for("stt:rt" + id + ":stopped")) << c.what;
        const auto events = app.events();
        EXPECT_EQ(events[events.size() - 2].name, "stt:rt" + id + ":error");
        // Compared as a prefix, because the rest of the text comes from the failed connection.
        EXPECT_EQ(events[events.size() - 2].payload.get<std::string>().rfind(c.run_error, 0), 0u)
            << c.what << events[events.size() - 2].payload;
        ok("audio_stop");
      }
    } else {
      ASSERT_EQ(r.kind, Reply::Kind::Failed) << c.what;
      // For the broken key the stable error code is checked and not the wording.
      if (c.error == "CRYPTO") {
        EXPECT_EQ(r.value["code"], "CRYPTO") << c.what;
      } else {
        EXPECT_EQ(r.value["message"], c.error) << c.what;
      }
      // The start failed, but the run before it had already been stopped, so the slot is left
      // empty and the old run is not brought back.
      EXPECT_TRUE(slot_empty()) << c.what;
    }
  }
}

TEST_F(AudioSessionTest, AudioStopReturnsWhateverTheRealtimeServiceDoes) {
  if (!kRealtimeEndpointInjectable) GTEST_SKIP() << "the endpoint is fixed outside test builds";
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-1"}});
  for (auto mode : {RealtimeStandIn::Mode::StallHandshake, RealtimeStandIn::Mode::Accept}) {
    RealtimeStandIn realtime({mode});
    RealtimeEndpoint ep = plain_endpoint(realtime);
    // Far beyond the wait below: only the stop can end a stalled handshake or a blocked send.
    ep.connect_deadline = std::chrono::seconds(600);
    ep.send_limit = std::chrono::seconds(600);
    set_realtime_endpoint_for_tests(ep);
    // The service takes the connection but reads nothing, so the client's sends can pile up until
    // one blocks.
    if (mode == RealtimeStandIn::Mode::Accept) realtime.set_reading(false);
    ok("audio_start", {{"runId", "q"}, {"mode", "realtime"}});
    ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return realtime.connections() > 0; },
                                          std::chrono::seconds(30)));
    // A connection alone does not show that the run is already stuck; the pause gives it time to
    // get into the handshake or to start sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Runs on a second thread so that this one can put a limit on the wait.
    auto stopped = std::async(std::launch::async, [&] { ok("audio_stop"); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(app.events().back().name, "stt:q:stopped");
    set_realtime_endpoint_for_tests(std::nullopt);
  }
}

// audio_start runs on the main thread: a stored key whose master key has not been fetched in
// this process is decrypted by the run's thread, so an unlock prompt never holds the window.
TEST_F(AudioSessionTest, AFirstFetchOfTheMasterKeyWaitsOnTheRunsThread) {
  if (!kRealtimeEndpointInjectable) GTEST_SKIP() << "the endpoint is fixed outside test builds";
  RealtimeStandIn realtime({});
  const StandInEndpoint endpoint(realtime);
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-1"}});
  const auto caller = std::this_thread::get_id();
  // Atomic because the hook may run on the run's thread while the test reads the flag on this one.
  std::atomic<bool> prompted_on_caller{false};
  key_store->set_prompt_hook([&] {
    if (std::this_thread::get_id() == caller) prompted_on_caller = true;
  });

  // Dismiss has to come first: the check for no connection at all would fail once the accepted run
  // had reached the service.
  for (auto answer :
       {testing::MemoryKeyStore::Prompt::Dismiss, testing::MemoryKeyStore::Prompt::Accept}) {
    const bool accept = answer == testing::MemoryKeyStore::Prompt::Accept;
    const std::string id = accept ? "accepted" : "dismissed";
    open_state(key_store);  // a new process: the item is locked and the cache empty
    key_store->set_locked(true);
    key_store->set_prompt(answer);
    const int unlocks = key_store->unlocks();
    // The start succeeds even if the prompt is going to be dismissed, since its answer is not
    // known yet. The refusal follows as an error event of the run.
    EXPECT_TRUE(ok("audio_start", {{"runId", id}, {"mode", "realtime"}}).is_null());
    if (accept) {
      ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return realtime.connections() > 0; },
                                            std::chrono::seconds(30)));
      ok("audio_stop");
    } else {
      ASSERT_TRUE(wait_for("stt:" + id + ":stopped"));
      const auto events = app.events();
      EXPECT_EQ(events[events.size() - 2].name, "stt:" + id + ":error");
      EXPECT_EQ(events[events.size() - 2].payload,
                "crypto error: the Secret Service is locked: unlock the keyring and try again");
      EXPECT_EQ(realtime.connections(), 0);
    }
    // One unlock per run: a dismissed prompt is not put up again, and an accepted one is enough.
    EXPECT_EQ(key_store->unlocks(), unlocks + 1);
  }
  EXPECT_FALSE(prompted_on_caller);
  EXPECT_EQ(key_store->saves(), 1);  // the first write's; no key was made over it

  // A stop while the prompt is still up ends the run at once, without its answer.
  open_state(key_store);
  key_store->set_locked(true);
  std::promise<void> prompt_up;
  std::promise<void> answer;
  // A shared future can be copied along with the hook, which a plain future would prevent.
  std::shared_future<void> answered = answer.get_future().share();
  key_store->set_prompt_hook([&prompt_up, answered] {
    // Tells the test that the prompt is up, then blocks like a user who does not answer. A promise
    // can be set only once, so a second prompt would throw here.
    prompt_up.set_value();
    answered.wait();
  });
  ok("audio_start", {{"runId", "held"}, {"mode", "realtime"}});
  ASSERT_EQ(prompt_up.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [&] {
    return testing::call_command(*dispatcher, "audio_stop", Json::object());
  });
  // The outcome is kept and the prompt released before anything is asserted. An ASSERT that
  // returned earlier would leave the hook waiting for good, and the future's destructor waiting
  // with it if audio_stop hung.
  const bool returned = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  answer.set_value();
  ASSERT_TRUE(returned) << "audio_stop waited for the unlock prompt";
  EXPECT_EQ(stopped.get().kind, Reply::Kind::Ok);
  EXPECT_EQ(app.events().back().name, "stt:held:stopped");
  EXPECT_EQ(realtime.connections(), 1);  // only the accepted run's
}

TEST_F(AudioSessionTest, RealtimePlan) {
  ok("secret_set", {{"key", "ai.apiKey"}, {"plaintext", "sk-9"}});
  // Both kinds of credentials are on offer, a stored key and service arguments, so the plan has to
  // choose.
  AudioStartArgs a;
  a.run_id = "p";
  a.realtime_base_url = "http://127.0.0.1:1";
  a.realtime_token = "t";
  // Null stands for no row at all, unlike an empty value. Both give the default model, and so does
  // "whisper-1"; gpt-realtime-whisper is taken as stored.
  for (auto [stored, model] : {std::pair<const char*, const char*>{nullptr, "gpt-4o-transcribe"},
                               {"", "gpt-4o-transcribe"},
                               {"whisper-1", "gpt-4o-transcribe"},
                               {"gpt-realtime-whisper", "gpt-realtime-whisper"}}) {
    sql("DELETE FROM settings WHERE key = 'ai.model.stt'");
    if (stored) {
      ok("settings_set", {{"key", "ai.model.stt"}, {"value", stored}});
    }
    auto plan = prepare_realtime(*state, a);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->model, model);
    // A stored key wins over the service arguments.
    ASSERT_TRUE(std::holds_alternative<DirectCredentials>(plan->credentials));
    EXPECT_EQ(std::get<DirectCredentials>(plan->credentials).api_key, "sk-9");
    EXPECT_TRUE(plan->system);  // real-time runs default to system audio
    // No language is stored yet, so the plan leaves it unset and does not fill in a default.
    EXPECT_FALSE(plan->language);
  }
  ok("settings_set", {{"key", "ai.language"}, {"value", "de"}});
  // Naming the microphone as source turns off the system audio that real-time runs otherwise take.
  a.source = "microphone";
  auto plan = prepare_realtime(*state, a);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->language, "de");
  EXPECT_FALSE(plan->system);
}

}  // namespace
}  // namespace bml::audio
