/*
 * Checks the two calls that post to /api/desktop/token, exchange_auth_code and mint_desktop_token,
 * against a stub server. The tests follow a call from start to end: arguments refused before
 * anything is sent, the exact body and headers, how each kind of reply becomes JSON or an error,
 * and the time limit. The server and options come from ServiceFixture. Tests that look at the
 * request log within a loop clear it first, so that each row counts only its own requests.
 */
#include "service/desktop_token.h"

#include <gtest/gtest.h>

#include "service/service_fixture.h"

namespace bml::service {
namespace {

using testing::StubResponse;

class DesktopToken : public ServiceFixture {
 protected:
  // Fixed valid arguments, for tests where only the reply matters; tests of the arguments call
  // exchange_auth_code directly.
  Result<Json> exchange(std::optional<std::string> id = std::nullopt,
                        std::optional<std::string> name = std::nullopt) {
    return exchange_auth_code(server.base_url(), "code-1", "verifier-1", id, name, options);
  }
  Result<Json> mint(std::optional<std::string> id = std::nullopt,
                    std::optional<std::string> name = std::nullopt) {
    return mint_desktop_token(server.base_url(), "cred-1", id, name, options);
  }
};

TEST_F(DesktopToken, RefusedArgumentsSendNothingAndTheFirstCheckDecides) {
  const std::string base = server.base_url();
  // Rows break several arguments at once to show the order of the checks. The first has a bad URL,
  // code and verifier, and the URL is reported; the second has a bad code and verifier, and the
  // code is reported.
  const struct {
    std::string base, code, verifier, inner;
  } exchanges[] = {
      {" / ", " ", "", "account base URL not set"},
      {base, "  ", "", "missing auth code"},
      {base, "c", " \n", "missing PKCE verifier"},
      {"http://svc.example", "c", "v", "account base URL must use https"},
  };
  for (const auto& c : exchanges) {
    auto r = exchange_auth_code(c.base, c.code, c.verifier, std::nullopt, std::nullopt, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid input: " + c.inner);
  }
  // The last row's bearer holds a line break, which would start a second header line if it were
  // copied into the request.
  const struct {
    std::string base, bearer, inner;
  } mints[] = {
      {"", "", "account base URL not set"},
      {base, " \t", "no session/refresh credential"},
      {"svc.example", "cred", "invalid account base URL"},
      {base, "cred\r\nX-Injected: 1", "invalid session/refresh credential"},
  };
  for (const auto& c : mints) {
    auto r = mint_desktop_token(c.base, c.bearer, std::nullopt, std::nullopt, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid input: " + c.inner);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DesktopToken, RequestBodiesAndHeaders) {
  server.route("POST", "/api/desktop/token", {StubResponse::json(200, {{"token", "t"}})});
  // A device id or name that is empty or blank is left out of the body, while any other is sent
  // with its spaces: " My Laptop " stays as it is. The code, verifier and credential are trimmed
  // instead, so " abc " is sent as "abc".
  const struct {
    bool is_mint;
    std::optional<std::string> id, name;
    std::string body;
  } cases[] = {
      {false, std::nullopt, std::nullopt, R"({"code":"abc","codeVerifier":"ver"})"},
      {false, "  ", " My Laptop ",
       R"({"code":"abc","codeVerifier":"ver","deviceName":" My Laptop "})"},
      {false, " dev 1 ", "", R"({"code":"abc","codeVerifier":"ver","deviceId":" dev 1 "})"},
      {true, std::nullopt, std::nullopt, "{}"},
      {true, "\t", " ", "{}"},
      {true, "d", "n", R"({"deviceId":"d","deviceName":"n"})"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    // The mint call gets a base URL with a trailing slash, and the target must still come out with
    // a single one.
    auto r = c.is_mint
                 ? mint_desktop_token(server.base_url() + "/", "  cred-1 ", c.id, c.name, options)
                 : exchange_auth_code(server.base_url(), " abc ", "\tver ", c.id, c.name, options);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(server.requests().size(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.target, "/api/desktop/token");
    EXPECT_EQ(req.body, c.body);
    std::vector<std::string> names;
    // Host depends on the stub's port and Content-Length on the body, so both are skipped. The
    // rest must match exactly and in order, so a header that libcurl adds by itself would fail the
    // test.
    for (const auto& [k, v] : req.headers) {
      if (k != "Host" && k != "Content-Length") names.push_back(k + ": " + v);
    }
    std::vector<std::string> expected = {"Content-Type: application/json",
                                         "Accept: application/json"};
    if (c.is_mint) expected.insert(expected.begin(), "Authorization: Bearer cred-1");
    EXPECT_EQ(names, expected);
  }
}

TEST_F(DesktopToken, ReplyTable) {
  // A body that parses as JSON is returned as the result whatever the status, so the caller sees
  // this refusal as data and not as an error.
  const Json refusal = {{"ok", false}, {"code", "invalid_grant"}, {"error", "code expired"}};
  const Json token = {{"token", "dt-1"}, {"expiresIn", 3600}, {"refresh", "rf-1"}};
  // A row with a result expects success, and its kind and inner_prefix are then not looked at. The
  // status matters only when the body is not JSON: an error status gives Io with the body quoted,
  // a success status gives Invalid.
  const struct {
    const char* name;
    StubResponse reply;
    std::optional<Json> result;
    ErrorKind kind;
    std::string inner_prefix;
  } cases[] = {
      {"success", StubResponse::json(200, token), token, {}, ""},
      {"refusal with JSON", StubResponse::json(400, refusal), refusal, {}, ""},
      {"server error with JSON",
       StubResponse::json(500, {{"ok", false}}),
       Json{{"ok", false}},
       {},
       ""},
      {"success with a bare value", StubResponse::text(201, "[1]"), Json::array({1}), {}, ""},
      {"HTML error page", StubResponse::text(502, "<html>Bad Gateway</html>", "text/html"),
       std::nullopt, ErrorKind::Io, "token HTTP 502: <html>Bad Gateway</html>"},
      {"empty error body", StubResponse::text(503, ""), std::nullopt, ErrorKind::Io,
       "token HTTP 503: "},
      {"empty success body", StubResponse::text(200, ""), std::nullopt, ErrorKind::Invalid,
       "bad token response: [json.exception.parse_error"},
      {"non-JSON success", StubResponse::text(200, "token=abc"), std::nullopt, ErrorKind::Invalid,
       "bad token response: "},
      {"deeply nested success", StubResponse::text(200, deeply_nested_json()), std::nullopt,
       ErrorKind::Invalid, "bad token response: JSON nested deeper than 256 levels"},
      {"no answer", StubResponse::drop(), std::nullopt, ErrorKind::Io,
       "token exchange failed: 127.0.0.1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    server.route("POST", "/api/desktop/token", {c.reply});
    auto r = exchange();
    EXPECT_EQ(server.requests().size(), 1u);  // never repeated
    if (c.result) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), c.kind);
      // Only the start is compared, because the rest can be text from the JSON parser or libcurl.
      EXPECT_TRUE(r.error().inner().starts_with(c.inner_prefix)) << r.error().inner();
    }
  }
  server.route("POST", "/api/desktop/token", {StubResponse::drop()});
  auto r = mint();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().inner().starts_with("token request failed: 127.0.0.1: "));
  // The credential must not leak into an error text, which may end up in a log or on screen.
  EXPECT_EQ(r.error().inner().find("cred-1"), std::string::npos);
}

TEST_F(DesktopToken, TheWholeRequestLimitEndsTheSingleAttempt) {
  // The limit of 150 ms runs out long before the stub's 3000 ms delay ends. A retry after the
  // timeout would show as a second request.
  options.mint.whole_request = milliseconds(150);
  StubResponse slow = StubResponse::json(200, {{"token", "late"}});
  slow.delay_before_status = milliseconds(3000);
  server.route("POST", "/api/desktop/token", {slow});
  auto r = mint();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().inner(), "token request failed: 127.0.0.1: Timeout was reached");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace bml::service
