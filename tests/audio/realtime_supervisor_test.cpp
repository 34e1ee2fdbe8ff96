#include "audio/realtime_supervisor.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <functional>
#include <future>
#include <stdexcept>

#include "fakes/fake_audio_backend.h"
#include "fakes/recording_event_sink.h"
#include "peers/realtime_stand_in.h"
#include "peers/stub_http_server.h"
#include "stand_in_endpoint.h"

namespace bml::audio {
namespace {

using namespace std::chrono_literals;
using testing::RealtimeStandIn;
using testing::StubHttpServer;
using testing::StubResponse;

// The base wait is 500 ms, doubled per attempt and held at 8000 ms from attempt 5 on. The clock's
// nanoseconds add a jitter of nanos % (base / 4 + 1), so at most a quarter of the base. Attempt 1
// has modulus 126: 125 gives 625 ms, while 126 wraps to 0 and gives 500 ms. For attempt 3 the
// modulus is 501, and 999'999'999 leaves 492, so 2492 ms.
TEST(RealtimeBackoff, ScheduleWithAFixedClock) {
  struct Case {
    std::uint32_t attempt, nanos;
    long long want_ms;
  } cases[] = {{1, 0, 500},
               {2, 0, 1000},
               {3, 0, 2000},
               {4, 0, 4000},
               {5, 0, 8000},
               {6, 0, 8000},
               {1, 125, 625},
               {1, 126, 500},
               {5, 2000, 10000},
               {5, 2001, 8000},
               {3, 999'999'999, 2000 + 999'999'999 % 501}};
  for (const auto& c : cases) {
    EXPECT_EQ(backoff_wait(c.attempt, c.nanos).count(), c.want_ms) << c.attempt << " " << c.nanos;
  }
}

// The sleep hook does nothing, so waits taken through it cost the tests no time.
service::ServiceOptions fast_options() {
  service::ServiceOptions o = service::default_service_options();
  o.sleep = [](std::chrono::milliseconds) {};
  return o;
}

TEST(RealtimeToken, RepliesOfTheAccountService) {
  StubHttpServer server;
  // A model that is not a string falls back to gpt-4o-transcribe, but an empty token is refused.
  // On an HTTP error the service's own "error" text is shown if the body has one, and a general
  // sentence if not.
  struct Case {
    StubResponse reply;
    std::string want;  // "token/model" or the error display text (prefix)
  } cases[] = {
      {StubResponse::json(200, {{"token", "tk"}, {"model", "m1"}}), "tk/m1"},
      {StubResponse::json(200, {{"token", "tk"}, {"model", 7}}), "tk/gpt-4o-transcribe"},
      {StubResponse::json(200, {{"token", "tk"}, {"model", ""}}), "tk/"},
      {StubResponse::json(200, {{"token", ""}}),
       "invalid input: realtime token missing in response"},
      {StubResponse::text(200, "nope"), "invalid input: bad realtime-token response: "},
      {StubResponse::json(401, {{"error", "signed out"}}),
       "io error: realtime-token HTTP 401: signed out"},
      {StubResponse::json(401, {{"x", 1}}),
       "io error: realtime-token HTTP 401: could not start instant transcription"},
  };
  auto [tx, rx] = make_stop_channel();
  for (const auto& c : cases) {
    server.route("POST", "/api/llm/realtime-token", {c.reply});
    // The base URL's trailing slashes and the blanks around the account token are there on
    // purpose: the checks on path and Authorization after the loop show that both are removed
    // before sending.
    auto r =
        request_realtime_token({server.base_url() + "//", "  acct ", "1.2.3"}, rx, fast_options());
    // The result wraps an optional, which a stop would leave empty. No stop is sent here, so a
    // result that is ok is dereferenced twice without a check.
    std::string got = r.ok() ? (*r)->token + "/" + (*r)->model : r.error().message();
    // rfind with position 0 tests for a prefix. The parse error ends in details that the table
    // does not spell out.
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
  }
  const auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].path, "/api/llm/realtime-token");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer acct");
  EXPECT_EQ(reqs[0].header("X-Desktop-Version"), "1.2.3");

  // Once blanks and slashes are stripped nothing is left of " / ", so it counts as no base URL and
  // gives an error rather than a request to a bare path.
  auto blank = request_realtime_token({" / ", "t", {}}, rx, fast_options());
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "invalid input: account base URL not set");
}

// A stop while the service holds its answer back abandons the exchange: the call returns,
// and the service sees the connection close (nothing keeps the request, or the account token
// it carries, alive). Once before any header and once with the body held back.
TEST(RealtimeToken, AStopAbandonsTheExchangeAndItsConnection) {
  StubHttpServer server;
  StubResponse no_status = StubResponse::json(200, {{"token", "tk"}});
  // Ten minutes is far longer than the 60 s waits below, so a call that returns in time was ended
  // by the stop and not by the answer.
  no_status.delay_before_status = 10min;
  no_status.end = StubResponse::End::Stall;  // not reached: the status is never written
  StubResponse no_body;
  no_body.status = 200;
  no_body.headers = {{"Content-Type", "application/json"}};
  // The JSON breaks off in the middle, so the client cannot take what it has received for a full
  // reply.
  no_body.body = R"({"token":)";
  no_body.end = StubResponse::End::Stall;
  const std::pair<StubResponse, bool> cases[] = {{no_body, true}, {no_status, false}};
  for (const auto& [held, close_seen] : cases) {
    server.route("POST", "/api/llm/realtime-token", {held});
    // Forgets the previous case's request; otherwise the wait for one request would pass at once
    // and the count at the end would be wrong.
    server.clear_requests();
    auto [tx, rx] = make_stop_channel();
    // The receiver moves into the task while the sender stays here, so that the stop can come from
    // this thread during the call.
    auto f = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
      return request_realtime_token({server.base_url(), "acct-secret", {}}, rx);
    });
    // The stop must land during the exchange. Sent before the request had arrived, it could end
    // the call without testing an abandoned connection.
    ASSERT_TRUE(server.wait_for_requests(1, 60s));
    tx.send();
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.error().message();
    // A stop is not an error: the result is ok and its optional is empty.
    EXPECT_FALSE(r->has_value());
    // A stalled body notices the client leaving; a held-back status only wakes at the
    // server's own stop, and there the call's return shows that the exchange has ended.
    if (close_seen) {
      EXPECT_TRUE(server.wait_for_closed_connections(1, 60s));
    }
    // Still one request, so the abandoned exchange was not retried.
    EXPECT_EQ(server.request_count("/api/llm/realtime-token"), 1u);
  }
}

// Holds what the run's thread uses by reference, so the rig must stay where it is once started.
// `done` is declared last and so destroyed first: the future of std::async waits for its thread
// there, while the sink, the backend and the parameters still exist.
struct RunRig {
  testing::RecordingEventSink app;
  testing::FakeAudioBackend backend;
  RealtimeRunParams params;
  std::optional<StopSender> tx;
  std::future<void> done;

  RunRig() {
    backend.set_devices({testing::FakeAudioBackend::device("Mic")});
    backend.set_default_source("Mic-id");
    params.run_id = "r";
    params.model = "gpt-4o-transcribe";
    params.credentials = DirectCredentials{"sk-1"};
    // The only device is a microphone, so system audio is turned off.
    params.system = false;
  }
  void start() {
    auto [s, r] = make_stop_channel();
    tx.emplace(std::move(s));
    done = std::async(std::launch::async, [this, rx = std::move(r)]() mutable {
      run_realtime_thread(app, nullptr, params, std::move(rx), backend);
    });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) out.push_back(e.name);
    return out;
  }
};

TEST(RealtimeRun, DeviceFailureEndsTheRunWithoutATokenRequest) {
  StubHttpServer account;
  RunRig rig;
  // With service credentials the run would have to ask the account server for a token. That server
  // recording no request shows that the device is opened first.
  rig.params.credentials = ServiceCredentials{account.base_url(), "t", {}};
  rig.backend.fail_opens(1, AppError::io("no device"));
  rig.start();
  ASSERT_EQ(rig.done.wait_for(5s), std::future_status::ready);
  const auto events = rig.app.events();
  // Exactly two events: a first open that fails ends the run and is not retried, unlike the reopen
  // after a lost device further down.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "stt:r:error");
  EXPECT_EQ(events[0].payload, "io error: no device");
  EXPECT_EQ(events[1].name, "stt:r:stopped");
  EXPECT_TRUE(account.requests().empty());
}

// A capture layer that throws from every call, as a library below it might.
class ThrowingBackend final : public platform::AudioBackend {
 public:
  explicit ThrowingBackend(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  Result<std::vector<platform::AudioSource>> sources(const platform::ServerWait&) override {
    return fail<std::vector<platform::AudioSource>>();
  }
  Result<std::string> default_source(const platform::ServerWait&) override {
    return fail<std::string>();
  }
  // This call returns a plain optional and not a Result, so it cannot go through fail().
  std::optional<std::string> default_output_monitor(const platform::ServerWait&) override {
    thrower_();
    return std::nullopt;
  }
  Result<platform::InputConfig> input_config(const std::string&,
                                             const platform::ServerWait&) override {
    return fail<platform::InputConfig>();
  }
  Result<std::unique_ptr<platform::InputStream>> open_input(const std::string&,
                                                            const platform::InputConfig&, bool,
                                                            platform::InputCallbacks,
                                                            const platform::ServerWait&) override {
    return fail<std::unique_ptr<platform::InputStream>>();
  }

 private:
  // The return after the throw satisfies the compiler. If a thrower did return, its "not thrown"
  // text would turn up in the error payload and fail the test.
  template <typename T>
  Result<T> fail() {
    thrower_();
    return AppError::io("not thrown");
  }
  std::function<void()> thrower_;
};

// Both the Boost and the std exception derive from std::runtime_error, yet their messages differ,
// so the run has to tell them apart. A thrown int carries no text, and its message ends without a
// detail.
TEST(RealtimeRun, AnExceptionOfAnyKindEndsTheRunWithItsEventsNotTheProcess) {
  const struct {
    const char* what;
    std::function<void()> thrower;
    const char* message;
  } cases[] = {
      // Boost.Asio's error, which is not a std::system_error.
      {"boost",
       [] { throw boost::system::system_error(boost::asio::error::connection_reset, "read"); },
       "io error: asio: read: Connection reset by peer"},
      {"std", [] { throw std::runtime_error("bad state"); },
       "io error: realtime: unexpected failure: bad state"},
      {"other", [] { throw 7; }, "io error: realtime: unexpected failure"},
  };
  for (const auto& c : cases) {
    testing::RecordingEventSink app;
    ThrowingBackend backend(c.thrower);
    RealtimeRunParams params;
    params.run_id = "r";
    params.credentials = DirectCredentials{"sk-1"};
    auto [tx, rx] = make_stop_channel();
    // Runs on the test's own thread, so an exception that escaped would be reported by the test
    // framework. The sender is kept and unused: the exception alone ends the run.
    run_realtime_thread(app, nullptr, params, std::move(rx), backend);
    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u) << c.what;
    EXPECT_EQ(events[0].name, "stt:r:error");
    EXPECT_EQ(events[0].payload, c.message) << c.what;
    EXPECT_EQ(events[1].name, "stt:r:stopped");
  }
}

TEST(RealtimeRun, StopEndsTheRunWhileConnectingAndDuringABackoff) {
  if (!kRealtimeEndpointInjectable) GTEST_SKIP() << "the endpoint is fixed outside test builds";
  for (auto mode : {RealtimeStandIn::Mode::StallHandshake, RealtimeStandIn::Mode::Refuse401}) {
    RealtimeStandIn server({mode});
    RealtimeEndpoint ep = plain_endpoint(server);
    ep.connect_deadline = 600s;  // only the stop can end the stalled handshake within the cap
    set_realtime_endpoint_for_tests(ep);
    RunRig rig;
    rig.start();
    // A refused handshake is followed by a backoff, so the reconnecting event shows that the wait
    // has begun. A stalled handshake produces no such event, and the server's connection count is
    // the sign to go by.
    if (mode == RealtimeStandIn::Mode::Refuse401) {
      ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return rig.app.events().size() >= 2; },
                                            30s));  // the first reconnecting event
      // The stream was open before the connection was tried.
      EXPECT_EQ(rig.app.events()[0].name, "audio:r:capturing");
      EXPECT_EQ(rig.app.events()[1].name, "stt:r:reconnecting");
      EXPECT_EQ(rig.app.events()[1].payload, 1);
    } else {
      ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return server.connections() == 1; }, 30s));
    }
    rig.tx->send();
    ASSERT_EQ(rig.done.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(rig.names().back(), "stt:r:stopped");
    // A stop during either wait is a normal end, so no error may appear, not even for the refused
    // connection.
    for (const auto& n : rig.names()) EXPECT_NE(n, "stt:r:error");
    // The override is not tied to the server object and would go on naming a server that is gone.
    set_realtime_endpoint_for_tests(std::nullopt);
  }
}

// A reopen that fails waits as a lost connection does (saying reconnecting); the stream open
// again says capturing again, so that the page shows listening again.
TEST(RealtimeRun, ALostDeviceOpenAgainSaysCapturingAgain) {
  if (!kRealtimeEndpointInjectable) GTEST_SKIP() << "the endpoint is fixed outside test builds";
  RealtimeStandIn server({});
  set_realtime_endpoint_for_tests(plain_endpoint(server));
  RunRig rig;
  rig.start();
  // A first message from the client shows that the session is up, so the loss below hits a running
  // stream and not the start.
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  // The failing open is armed before the stream breaks. The other way round, the run could reopen
  // the device before the failure was in place.
  rig.backend.fail_opens(1, AppError::io("gone"));
  ASSERT_TRUE(rig.backend.fail_stream());
  // A second connection means that the run got past the failed reopen and its wait, and then
  // connected anew.
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return server.connections() >= 2; }, 30s));
  rig.tx->send();
  ASSERT_EQ(rig.done.wait_for(60s), std::future_status::ready);
  const auto names = rig.names();
  ASSERT_GE(names.size(), 4u);
  // Just the first three events are fixed; what follows them before the stop is left open. The
  // payload 1 of the reconnecting event is the attempt number.
  EXPECT_EQ(
      std::vector<std::string>(names.begin(), names.begin() + 3),
      (std::vector<std::string>{"audio:r:capturing", "stt:r:reconnecting", "audio:r:capturing"}));
  EXPECT_EQ(rig.app.events()[1].payload, 1);
  EXPECT_EQ(names.back(), "stt:r:stopped");
  for (const auto& n : names) EXPECT_NE(n, "stt:r:error");
  EXPECT_EQ(rig.backend.live_streams(), 0);
  set_realtime_endpoint_for_tests(std::nullopt);
}

}  // namespace
}  // namespace bml::audio
