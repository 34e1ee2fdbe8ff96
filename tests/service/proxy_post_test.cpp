/*
 * Exercises proxy_post_with_retry against a scripted local server, from the argument checks
 * through the retries to the returned record of body and status. Refused arguments end the call
 * before a request is sent. Transport failures and certain 5xx replies are tried again after
 * pauses that the fixture records, and the last outcome becomes a record or an Io error. A test
 * sets its route, makes the call and then reads the server's requests and the recorded waits; the
 * retry table empties both between cases because it compares exact counts.
 */
#include "service/proxy_post.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "service/service_fixture.h"

namespace bml::service {
namespace {

using testing::StubResponse;

class ProxyPost : public ServiceFixture {
 protected:
  // Defaults to the chat path, a small body and no version, so a test names just the arguments it
  // varies.
  Result<Json> post(const std::string& path = "/api/llm/chat", const Json& body = Json{{"q", 1}},
                    std::optional<std::string> version = std::nullopt) {
    return proxy_post_with_retry(server.base_url(), "tok", version, path, body, options);
  }
};

TEST_F(ProxyPost, RefusedArgumentsSendNothingAndTheFirstCheckDecides) {
  const std::string base = server.base_url();
  // Rows with several bad arguments pin the order: a blank base comes before a blank token, a
  // blank token before the https rule, and the path before the form of the base URL. A base of
  // blanks and slashes has nothing left after trimming and counts as not set.
  const struct {
    // The path must begin with "/api/" in lower case. Parent steps are refused in plain and
    // percent-encoded form, and so are backslashes, blanks and line breaks.
    std::string base, token, path;
    // Values with a NUL are built with an explicit length; from a plain literal the string would
    // end at the NUL and the row would test an ordinary value.
    std::optional<std::string> version;
    std::string inner;
  } cases[] = {
      {"", "", "bad", std::nullopt, "account base URL not set"},
      {" // ", "tok", "/api/x", std::nullopt, "account base URL not set"},
      {base, " \t ", "bad", std::nullopt, "no account token"},
      {"http://svc.example", " ", "/api/x", std::nullopt, "no account token"},
      {base, "tok", "/api", std::nullopt, "invalid proxy path"},
      {base, "tok", "api/llm/chat", std::nullopt, "invalid proxy path"},
      {base, "tok", "/API/llm/chat", std::nullopt, "invalid proxy path"},
      {"svc.example", "tok", "/api", std::nullopt, "invalid proxy path"},
      {base, "tok", "/api/../admin", std::nullopt, "invalid proxy path"},
      {base, "tok", "/api/%2e%2e/admin", std::nullopt, "invalid proxy path"},
      {base, "tok", "/api\\..\\admin", std::nullopt, "invalid proxy path"},
      {base, "tok", "/api/x y", std::nullopt, "invalid proxy path"},
      {base, "tok", "/api/x\r\nHost: a", std::nullopt, "invalid proxy path"},
      {"http://svc.example", "tok", "/api/x", std::nullopt, "account base URL must use https"},
      {"svc.example", "tok", "/api/x", std::nullopt, "invalid account base URL"},
      {"ftp://127.0.0.1", "tok", "/api/x", std::nullopt, "invalid account base URL"},
      {base, "to\r\nX-Injected: 1", "/api/x", std::nullopt, "invalid account token"},
      {base, std::string("to\0k", 4), "/api/x", std::nullopt, "invalid account token"},
      {base, "tok", "/api/x", "1.0\nX-Injected: 1", "invalid desktop version"},
      {base, "tok", "/api/x", std::string("1\0", 2), "invalid desktop version"},
  };
  for (const auto& c : cases) {
    auto r = proxy_post_with_retry(c.base, c.token, c.version, c.path, Json::object(), options);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind(), ErrorKind::Invalid) << c.inner;
    EXPECT_EQ(r.error().message(), "invalid input: " + c.inner);
  }
  // One check after the loop covers all rows: none of them may have reached the server.
  EXPECT_TRUE(server.requests().empty());
}

// Drops, 502, 503 and 504 get up to three attempts, with pauses of 250 and then 500 ms. A second
// 500 ends the call, so "500 twice" stops after two requests. Statuses such as 404, 429 and 501
// are returned at once. After retries the last reply supplies the record, as "third" shows.
TEST_F(ProxyPost, RetrySequences) {
  const std::string long_text(1000, 'q');
  const Json unauthorized = {{"ok", false}, {"code", "unauthorized"}, {"error", "expired"}};
  const struct {
    const char* name;
    std::vector<StubResponse> script;
    int attempts;
    std::vector<int> waits;
    // The status can differ from the one received: a 200 with an HTML page or an empty body is
    // reported as 503. A null body with status 200 is a valid answer, distinct from a null result.
    Json result;  // {body, status}, or null for a transport failure
  } cases[] = {
      {"502 three times",
       {StubResponse::text(502, "a"), StubResponse::text(502, "b"),
        StubResponse::text(502, "third")},
       3,
       {250, 500},
       {{"body", upstream_record("third")}, {"status", 502}}},
      {"500 twice",
       {StubResponse::text(500, "x")},
       2,
       {250},
       {{"body", upstream_record("x")}, {"status", 500}}},
      {"502 then 500 twice",
       {StubResponse::text(502, "a"), StubResponse::text(500, "b"), StubResponse::text(500, "c")},
       3,
       {250, 500},
       {{"body", upstream_record("c")}, {"status", 500}}},
      {"500, dropped, success",
       {// A drop on a kept-alive connection would be retried by libcurl itself on a fresh one;
        // closing it first makes the drop reach the retry policy.
        [] {
          auto r = StubResponse::text(500, "a");
          r.headers.emplace_back("Connection", "close");
          return r;
        }(),
        StubResponse::drop(), StubResponse::json(200, {{"ok", 1}})},
       3,
       {250, 500},
       {{"body", {{"ok", 1}}}, {"status", 200}}},
      {"503 then 504 then success",
       {StubResponse::text(503, ""), StubResponse::text(504, ""), StubResponse::json(200, 7)},
       3,
       {250, 500},
       {{"body", 7}, {"status", 200}}},
      {"dropped three times", {StubResponse::drop()}, 3, {250, 500}, nullptr},
      {"404 at once",
       {StubResponse::json(404, {{"error", "nope"}})},
       1,
       {},
       {{"body", {{"error", "nope"}}}, {"status", 404}}},
      {"429 at once",
       {StubResponse::text(429, "slow down")},
       1,
       {},
       {{"body", upstream_record("slow down")}, {"status", 429}}},
      {"401 body passes through",
       {StubResponse::json(401, unauthorized)},
       1,
       {},
       {{"body", unauthorized}, {"status", 401}}},
      {"501 at once",
       {StubResponse::text(501, "")},
       1,
       {},
       {{"body", upstream_record("")}, {"status", 501}}},
      {"200 HTML page",
       {StubResponse::text(200, "<html>oops</html>", "text/html")},
       1,
       {},
       {{"body", html_record()}, {"status", 503}}},
      {"200 empty body",
       {StubResponse::text(200, "")},
       1,
       {},
       {{"body", upstream_record("")}, {"status", 503}}},
      {"503 long text",
       {StubResponse::text(503, long_text)},
       3,
       {250, 500},
       {{"body", upstream_record(std::string(300, 'q'))}, {"status", 503}}},
      {"200 bare number", {StubResponse::text(200, "42")}, 1, {}, {{"body", 42}, {"status", 200}}},
      {"200 null",
       {StubResponse::text(200, " null ")},
       1,
       {},
       {{"body", nullptr}, {"status", 200}}},
      {"302 is not followed",
       {[] {
         // With a Location header present, a client that follows redirects would go on to
         // /api/elsewhere; here the 302 and its body are the result.
         auto r = StubResponse::json(302, {{"moved", true}});
         r.headers.emplace_back("Location", "/api/elsewhere");
         return r;
       }()},
       1,
       {},
       {{"body", {{"moved", true}}}, {"status", 302}}},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    clear_waits();
    // A script shorter than the number of attempts repeats its last response, as in "dropped three
    // times" with its one entry.
    server.route("POST", "/api/llm/chat", c.script);
    auto r = post();
    EXPECT_EQ(static_cast<int>(server.requests().size()), c.attempts) << c.name;
    // Matches the total above, so no request went to another path, which is what the redirect case
    // depends on.
    EXPECT_EQ(server.request_count("/api/llm/chat"), static_cast<std::size_t>(c.attempts));
    EXPECT_EQ(waits(), c.waits) << c.name;
    if (c.result.is_null()) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind(), ErrorKind::Io);
      // The tail is libcurl's own text for an empty reply, so this comparison depends on its
      // wording.
      EXPECT_EQ(r.error().inner(),
                "proxy request failed: 127.0.0.1: Server returned nothing "
                "(no headers, no data)");
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.result) << c.name;
    }
  }
}

TEST_F(ProxyPost, HeadersComeInOrderAndTheBodyIsCompactWithSortedKeys) {
  server.route("POST", "/api/llm/embed", {StubResponse::json(200, {{"ok", true}})});
  // Keys go in as texts, model and must leave as model, texts.
  Json body = Json::object();
  body["texts"] = Json::array({"a b"});
  body["model"] = "m";
  // Blanks and trailing slashes of the base and blanks around the token are trimmed: the target
  // keeps a single leading slash and the header reads "Bearer tok-1".
  auto r = proxy_post_with_retry(" " + server.base_url() + "// ", "  tok-1  ",
                                 std::string("0.1.35"), "/api/llm/embed", body, options);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/llm/embed");
  EXPECT_EQ(req.body, R"({"model":"m","texts":["a b"]})");
  std::vector<std::string> names;
  for (const auto& [k, v] : req.headers) {
    if (k != "Host" && k != "Content-Length") names.push_back(k);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Content-Type", "Accept",
                                             "X-Desktop-Version"}));
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("X-Desktop-Version"), "0.1.35");

  server.clear_requests();
  // An empty version counts as missing and sends no header, but a single blank is not empty and
  // does send one.
  ASSERT_TRUE(post("/api/llm/embed", body, std::string()).ok());
  EXPECT_FALSE(server.requests()[0].header("X-Desktop-Version").has_value());
  server.clear_requests();
  ASSERT_TRUE(post("/api/llm/embed", body, std::string(" ")).ok());
  EXPECT_TRUE(server.requests()[0].header("X-Desktop-Version").has_value());
}

TEST_F(ProxyPost, LoopbackCallsBypassAnEnvironmentProxy) {
  server.route("POST", "/api/llm/chat", {StubResponse::json(200, {{"ok", true}})});
  // A proxy that refuses every connection: any call routed through it would fail.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  auto r = post();
  // Cleared before the first assertion: a failing ASSERT returns at once and would leave these
  // process-wide variables set for later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProxyPost, TransportErrorsNameTheHostButNoSecret) {
  server.route("POST", "/api/x", {StubResponse::drop()});
  // Token and query share the marker "sekret", so one search of the message covers both.
  auto r = proxy_post_with_retry(server.base_url(), "sekret-token", std::string("v"),
                                 "/api/x?key=sekret-query", Json::object(), options);
  ASSERT_FALSE(r.ok());
  const std::string m = r.error().message();
  EXPECT_TRUE(m.starts_with("io error: proxy request failed: 127.0.0.1: ")) << m;
  EXPECT_EQ(m.find("sekret"), std::string::npos) << m;
  EXPECT_EQ(m.find("/api"), std::string::npos) << m;
}

TEST_F(ProxyPost, TheWholeRequestLimitEndsASlowAttemptAsATransportFailure) {
  // The limit leaves the prompt second answer room on a loaded machine; the slow first answer
  // outlasts it by far, so it can only end through the limit.
  options.post.whole_request = milliseconds(2000);
  StubResponse slow = StubResponse::json(200, {{"late", true}});
  // Ten minutes against a limit of two seconds. The attempt that runs out of time is retried like
  // a drop, so one 250 ms pause and a second request follow.
  slow.delay_before_status = milliseconds(600000);
  server.route("POST", "/api/llm/chat", {slow, StubResponse::json(200, {{"ok", true}})});
  auto r = post();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (Json{{"body", {{"ok", true}}}, {"status", 200}}));
  EXPECT_EQ(waits(), std::vector<int>{250});
}

TEST_F(ProxyPost, AnUnreadableSuccessBodyIsAnIoError) {
  StubResponse cut = StubResponse::text(200, "{\"partial\":");
  // The connection closes in mid-body after the 200 has arrived. That gives an Io error without
  // the prefix used for failed requests, and it is not retried, hence the single request.
  cut.end = StubResponse::End::Close;
  server.route("POST", "/api/llm/chat", {cut});
  auto r = post();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(r.error().inner().starts_with("proxy request failed")) << r.error().inner();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProxyPost, ADeeplyNestedReplyIsAClearUpstreamErrorNotACrash) {
  // Under 200 the too deeply nested body turns into status 503, while the 400 is kept. Both
  // replies come back as records, not as errors.
  for (int status : {200, 400}) {
    SCOPED_TRACE(status);
    server.route("POST", "/api/llm/chat",
                 {StubResponse::text(status, deeply_nested_json(), "application/json")});
    auto r = post();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, (Json{{"body", too_deep_record()}, {"status", status == 200 ? 503 : status}}));
  }
}

TEST_F(ProxyPost, ARefusedConnectionIsRetriedThenReported) {
  // Starting a server and stopping it gives an address where nothing listens any more, so the
  // connections are refused.
  testing::StubHttpServer gone;
  const std::string base = gone.base_url();
  gone.stop();
  auto r = proxy_post_with_retry(base, "tok", std::nullopt, "/api/x", Json::object(), options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().inner(), "proxy request failed: 127.0.0.1: Couldn't connect to server");
  // Two pauses stand for three attempts; there is no server left to count them.
  EXPECT_EQ(waits(), (std::vector<int>{250, 500}));
}

}  // namespace
}  // namespace bml::service
