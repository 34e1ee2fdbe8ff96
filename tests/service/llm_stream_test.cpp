/*
 * Runs stream_llm_answer against a scripted local server and compares the returned record, the
 * emitted events, the number of requests and the recorded retry pauses. A test scripts the route,
 * starts a stream under an id and then reads the recorders it shares with the running call. The id
 * ties these together: it forms the event name, is the key in the run registry and is what a
 * cancel names. Cancellation tests run the call on a second thread and wait for a request or an
 * event before they cancel.
 */
#include "service/llm_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/recording_event_sink.h"
#include "service/service_fixture.h"
#include "service/sse_reader.h"
#include "state/run_registry.h"

namespace bml::service {
namespace {

using std::chrono::milliseconds;
using testing::StubChunk;
using testing::StubResponse;
using End = StubResponse::End;

StubChunk data(std::string json, int delay_ms = 0) {
  return {milliseconds(delay_ms), "data: " + json + "\n\n"};
}

// Without an argument, usage is still part of the record as null, so a result that lacks the key
// does not compare equal.
Json completed(std::string text, Json usage = nullptr) {
  return {{"ok", true}, {"text", std::move(text)}, {"usage", std::move(usage)}};
}

Json delta(std::string d) {
  return {{"delta", std::move(d)}};
}

class LlmStream : public ServiceFixture {
 protected:
  // Blocks until the stream has ended, which is why the cancelling tests call it through
  // std::async. No desktop version is passed.
  Result<Json> stream(const std::string& id, const Json& body = Json{{"messages", 1}}) {
    return stream_llm_answer(emit, runs, id, server.base_url(), "tok", std::nullopt, body, options);
  }

  bool registered(const std::string& id) const { return runs.has_stream(id); }

  // Payloads emitted under the stream's event name.
  std::vector<Json> payloads(const std::string& id) const {
    std::vector<Json> out;
    for (const auto& e : app.events()) {
      if (e.name == "proxy:stream:" + id) out.push_back(e.payload);
    }
    return out;
  }

  testing::RecordingEventSink app;
  // Captures this, so the fixture has to outlive a running stream. Futures from std::async wait in
  // their destructors, which holds the fixture until the stream thread is done.
  EmitEvent emit = [this](std::string_view event, const Json& payload) {
    app.emit(event, payload);
  };
  RunRegistry runs;
};

// A 500, 502, 503, dropped connection or missing status gets a second attempt after 400 ms, while
// 401, 429 and 501 are final. Once a success stream has begun, a break is not retried; the text
// received so far is returned instead.
TEST_F(LlmStream, Endings) {
  const Json usage = {{"promptTokens", 5}, {"completionTokens", 2}, {"totalTokens", 7}};
  const Json cut = interrupted_stream_record("Hel");
  const struct {
    const char* name;
    std::vector<StubResponse> script;
    // The limit applies to one wait for data, not to the whole stream: three pieces 150 ms apart
    // take about 450 ms and still complete under a limit of 250.
    int each_read_ms;
    int attempts;
    std::vector<int> waits;
    // A service error event is passed on to the page and ends the stream, so the delta "b" sent
    // after it must not show up here.
    std::vector<Json> events;
    Json result;  // null: Io "stream request failed: ..."
  } cases[] = {
      {"done, then the body ends",
       {StubResponse::sse({data(R"({"delta":"Hel"})"), data(R"({"delta":"lo"})", 30),
                           data(R"({"done":true,"usage":)" + usage.dump() + "}", 30)})},
       3000,
       1,
       {},
       {delta("Hel"), delta("lo")},
       completed("Hello", usage)},
      {"connection closes before done",
       {StubResponse::sse({data(R"({"delta":"Hel"})")}, End::Close)},
       3000,
       1,
       {},
       {delta("Hel")},
       cut},
      {"the body ends before done",
       {StubResponse::sse({data(R"({"delta":"Hel"})")})},
       3000,
       1,
       {},
       {delta("Hel")},
       cut},
      {"silence past the read limit before done",
       {StubResponse::sse({data(R"({"delta":"Hel"})")}, End::Stall)},
       250,
       1,
       {},
       {delta("Hel")},
       cut},
      {"silence past the read limit after done",
       {StubResponse::sse({data(R"({"delta":"Hel"})"), data(R"({"done":true})")}, End::Stall)},
       250,
       1,
       {},
       {delta("Hel")},
       completed("Hel")},
      {"slow pieces within the read limit",
       {StubResponse::sse({data(R"({"delta":"a"})", 150), data(R"({"delta":"b"})", 150),
                           data(R"({"done":true})", 150)})},
       250,
       1,
       {},
       {delta("a"), delta("b")},
       completed("ab")},
      {"service error event",
       {StubResponse::sse({data(R"({"delta":"a"})"), data(R"({"error":"rate_limited"})"),
                           data(R"({"delta":"b"})")})},
       3000,
       1,
       {},
       {delta("a"), Json{{"error", "rate_limited"}}},
       {{"body", {{"code", "rate_limited"}, {"error", "rate_limited"}}},
        {"ok", false},
        {"status", 403}}},
      {"empty success body",
       {StubResponse::text(200, "", "text/event-stream")},
       3000,
       1,
       {},
       {},
       interrupted_stream_record("")},
      {"401 is final",
       {StubResponse::json(401, {{"ok", false}, {"code", "unauthorized"}})},
       3000,
       1,
       {},
       {},
       {{"body", {{"ok", false}, {"code", "unauthorized"}}}, {"ok", false}, {"status", 401}}},
      {"429 HTML page",
       {StubResponse::text(429, "<html/>", "text/html")},
       3000,
       1,
       {},
       {},
       {{"body", html_record()}, {"ok", false}, {"status", 429}}},
      {"500 twice",
       {StubResponse::text(500, "boom")},
       3000,
       2,
       {400},
       {},
       {{"body", upstream_record("boom")}, {"ok", false}, {"status", 500}}},
      {"502 twice",
       {StubResponse::text(502, "bad gateway")},
       3000,
       2,
       {400},
       {},
       {{"body", upstream_record("bad gateway")}, {"ok", false}, {"status", 502}}},
      {"a deeply nested line is skipped",
       {StubResponse::sse({data(deeply_nested_json()), data(R"({"delta":"ok","done":true})")})},
       3000,
       1,
       {},
       {delta("ok")},
       completed("ok")},
      {"a deeply nested error body",
       {StubResponse::text(501, deeply_nested_json())},
       3000,
       1,
       {},
       {},
       {{"body", too_deep_record()}, {"ok", false}, {"status", 501}}},
      {"501 is final",
       {StubResponse::text(501, "")},
       3000,
       1,
       {},
       {},
       {{"body", upstream_record("")}, {"ok", false}, {"status", 501}}},
      {"503 then a stream",
       {StubResponse::text(503, ""),
        StubResponse::sse({data(R"({"delta":"x"})"), data(R"({"done":true})")})},
       3000,
       2,
       {400},
       {delta("x")},
       completed("x")},
      {"dropped twice", {StubResponse::drop()}, 3000, 2, {400}, {}, nullptr},
      {"dropped, then a stream",
       {StubResponse::drop(), StubResponse::sse({data(R"({"done":true})")})},
       3000,
       2,
       {400},
       {},
       completed("")},
      {"no status within the read limit, twice",
       {[] {
         // The status is held back for 3000 ms against a read limit of 250, so both attempts give
         // up before a response begins and the call ends in an Io error.
         auto r = StubResponse::sse({data(R"({"done":true})")});
         r.delay_before_status = milliseconds(3000);
         return r;
       }()},
       250,
       2,
       {400},
       {},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    clear_waits();
    options.stream.each_read = milliseconds(c.each_read_ms);
    server.route("POST", "/api/llm/stream", c.script);
    // The case name serves as the stream id. The event recorder is not emptied between cases, so
    // distinct names keep their payloads apart.
    auto r = stream(c.name);
    // A script shorter than the attempts repeats its last response: "500 twice" lists one response
    // and expects two requests.
    EXPECT_EQ(static_cast<int>(server.requests().size()), c.attempts);
    EXPECT_EQ(waits(), c.waits);
    EXPECT_EQ(payloads(c.name), c.events);
    // However the stream ended, its registry entry has to be gone.
    EXPECT_EQ(runs.stream_count(), 0u);
    if (c.result.is_null()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ErrorKind::Io);
      // The rest of the text depends on the kind of failure, a drop or a timeout, so the
      // comparison stops after the host.
      EXPECT_TRUE(r.error().inner().starts_with("stream request failed: 127.0.0.1: "))
          << r.error().inner();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, c.result);
    }
  }
}

TEST_F(LlmStream, SendsTheStreamHeadersAndTheBodyCompact) {
  server.route("POST", "/api/llm/stream", {StubResponse::sse({data(R"({"done":true})")})});
  // "stream" goes in first, but the expected bytes have sorted keys at both levels: insertion
  // order must not reach the wire.
  Json body = Json::object();
  body["stream"] = true;
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
  // The extra slash and the blanks around the token are trimmed, so the target has one leading
  // slash and the header reads "Bearer tok".
  auto r = stream_llm_answer(emit, runs, "s", server.base_url() + "/", " tok ", std::string("2.0"),
                             body, options);
  ASSERT_TRUE(r.ok());
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/api/llm/stream");
  EXPECT_EQ(req.body, R"({"messages":[{"content":"hi","role":"user"}],"stream":true})");
  std::vector<std::string> names;
  for (const auto& [k, v] : req.headers) {
    if (k != "Host" && k != "Content-Length") names.push_back(k + ": " + v);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Authorization: Bearer tok", "Content-Type: application/json",
                                      "Accept: text/event-stream", "X-Desktop-Version: 2.0"}));
}

TEST_F(LlmStream, RefusedArgumentsRegisterAndSendNothing) {
  // The first row has a blank base and an empty token and expects the base error, which fixes the
  // order of those two checks. Plain http is refused for a remote host but accepted for the local
  // stub. A line break inside a token is refused because it would split the header.
  const struct {
    std::string base, token, inner;
  } cases[] = {
      {" ", "", "account base URL not set"},
      {server.base_url(), "  ", "no account token"},
      {"http://svc.example", "tok", "account base URL must use https"},
      {server.base_url(), "a\nb", "invalid account token"},
  };
  for (const auto& c : cases) {
    auto r = stream_llm_answer(emit, runs, "refused", c.base, c.token, std::nullopt, Json::object(),
                               options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid input: " + c.inner);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app.events().empty());
}

// The page cancels from another thread while pieces flow, and the service then goes silent:
// the stream ends at once (not at the read limit) with the text received so far.
TEST_F(LlmStream, CancelFromAnotherThreadEndsASilentStreamBeforeTheReadLimit) {
  options.stream.each_read = milliseconds(600000);  // far beyond the hang guard below
  server.route(
      "POST", "/api/llm/stream",
      {StubResponse::sse({data(R"({"delta":"a"})"), data(R"({"delta":"b"})", 20)}, End::Stall)});
  auto running = std::async(std::launch::async, [&] { return stream("cancel-me"); });
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(30000);
  // Waits until both pieces were emitted; a cancel before that could leave out "b" and make the
  // expected text depend on timing.
  while (app.events().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_TRUE(registered("cancel-me"));
  runs.cancel_stream("cancel-me");
  // One minute is far below the ten-minute read limit, so a ready future shows that the cancel
  // ended the stream.
  ASSERT_EQ(running.wait_for(milliseconds(60000)), std::future_status::ready);
  auto r = running.get();
  ASSERT_TRUE(r.ok());
  // A cancelled stream counts as completed, unlike a broken one, which yields the interrupted
  // record.
  EXPECT_EQ(*r, completed("ab"));
  EXPECT_FALSE(registered("cancel-me"));
}

TEST_F(LlmStream, ACancelDuringTheRequestLetsItGoOnAndTheFirstLineEndsTheStream) {
  StubResponse slow = StubResponse::sse({data(R"({"delta":"dropped"})"), data(R"({"done":true})")});
  // These 200 ms are the window for the cancel: after the server has the request, before a line
  // can be read.
  slow.delay_before_status = milliseconds(200);
  server.route("POST", "/api/llm/stream", {slow});
  auto running = std::async(std::launch::async, [&] { return stream("early"); });
  ASSERT_TRUE(server.wait_for_requests(1, milliseconds(30000)));
  runs.cancel_stream("early");
  auto r = running.get();
  ASSERT_TRUE(r.ok());
  // The first line arrives after the cancel, so its delta is neither emitted nor added to the
  // text.
  EXPECT_EQ(*r, completed(""));
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LlmStream, TwoRunningStreamsWithOneIdLeaveTheLaterCancellable) {
  options.stream.each_read = milliseconds(600000);
  // Responses are handed out in request order: the first stream finishes by itself 300 ms after
  // its piece, the second goes silent after "2". The pause keeps the first one running while the
  // second registers under the same id.
  server.route("POST", "/api/llm/stream",
               {StubResponse::sse({data(R"({"delta":"1"})"), data(R"({"done":true})", 300)}),
                StubResponse::sse({data(R"({"delta":"2"})")}, End::Stall)});
  auto first = std::async(std::launch::async, [&] { return stream("dup"); });
  // Without this wait the two threads could reach the server in either order and swap their
  // responses.
  ASSERT_TRUE(server.wait_for_requests(1, milliseconds(30000)));
  auto second = std::async(std::launch::async, [&] { return stream("dup"); });
  ASSERT_TRUE(server.wait_for_requests(2, milliseconds(30000)));
  auto r1 = first.get();  // ends by itself and must leave the second's entry alone
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(*r1, completed("1"));
  EXPECT_TRUE(registered("dup"));
  runs.cancel_stream("dup");
  ASSERT_EQ(second.wait_for(milliseconds(60000)), std::future_status::ready);
  auto r2 = second.get();
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(*r2, completed("2"));
  EXPECT_FALSE(registered("dup"));
}

}  // namespace
}  // namespace bml::service
