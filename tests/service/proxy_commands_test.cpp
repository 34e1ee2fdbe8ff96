// The account-service commands through the real dispatcher, its worker pool and the product's
// default limits, against the stand-in service.
#include <gtest/gtest.h>

#include <thread>

#include "commands/dispatcher.h"
#include "fakes/recording_app_handle.h"
#include "peers/stub_http_server.h"
#include "store/store_fixture.h"

namespace bml {
namespace {

using std::chrono::milliseconds;
using testing::StubChunk;
using testing::StubResponse;

// A real AppState: the streams register their cancel flags in its run registry.
class ProxyCommands : public testing::StoreFixture {
 protected:
  // Blocks until the command has replied, so a stream that is to be cancelled is started on a
  // thread of its own.
  Reply call(const std::string& name, Json args) {
    return testing::call_command(*dispatcher, name, std::move(args));
  }

  testing::StubHttpServer server;
};

TEST_F(ProxyCommands, ProxyPostAnswersWithTheStatusRecordOrAnAppError) {
  server.route("POST", "/api/llm/chat",
               {StubResponse::json(200, {{"ok", true}, {"content", "hi"}})});
  Reply r = call("proxy_post", {{"baseUrl", server.base_url()},
                                {"token", "tok"},
                                {"version", nullptr},
                                {"path", "/api/llm/chat"},
                                {"body", {{"messages", Json::array()}}}});
  ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.value.dump() << r.text;
  // Comparing the dump rather than the value also fixes the key order, body before status.
  EXPECT_EQ(r.value.dump(), R"({"body":{"ok":true,"content":"hi"},"status":200})");
  EXPECT_FALSE(server.requests().at(0).header("X-Desktop-Version").has_value());

  // A path with ".." is refused before sending: the request count stays at the 1 from the first
  // call. The reply is then a code and message record instead of a status record.
  r = call("proxy_post", {{"baseUrl", server.base_url()},
                          {"token", "tok"},
                          {"path", "/api/../admin"},
                          {"body", nullptr}});
  ASSERT_EQ(r.kind, Reply::Kind::Failed);
  EXPECT_EQ(r.value, (Json{{"code", "INVALID"}, {"message", "invalid input: invalid proxy path"}}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProxyCommands, ProxyStreamEmitsPiecesAndIsCancelledByTheSyncCommand) {
  // The response gives one piece and then goes silent, so the cancel has to end the stream.
  server.route("POST", "/api/llm/stream",
               {StubResponse::sse({{milliseconds(0), "data: {\"delta\":\"Hi\"}\n\n"}},
                                  StubResponse::End::Stall)});
  // Written by the caller thread and read after join(), which orders the two accesses without a
  // lock.
  std::optional<Reply> reply;
  std::thread caller([&] {
    reply = call("proxy_stream", {{"streamId", "s-1"},
                                  {"baseUrl", server.base_url()},
                                  {"token", "tok"},
                                  {"body", {{"q", 1}}}});
  });
  // The piece is emitted on a different thread, so the test polls for it; cancelling before it
  // arrives could leave the text empty.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(30000);
  while (app.events().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "proxy:stream:s-1");
  EXPECT_EQ(app.events()[0].payload, (Json{{"delta", "Hi"}}));
  Reply cancel = call("proxy_stream_cancel", {{"streamId", "s-1"}});
  EXPECT_EQ(cancel.kind, Reply::Kind::Ok);
  EXPECT_TRUE(cancel.value.is_null());
  caller.join();
  ASSERT_EQ(reply->kind, Reply::Kind::Ok) << reply->value.dump();
  // A cancelled stream is reported as a success with the text so far and null usage.
  EXPECT_EQ(reply->value.dump(), R"({"ok":true,"text":"Hi","usage":null})");
  EXPECT_FALSE(state->runs.has_stream("s-1"));

  // Cancelling an id that has no stream is not an error, so a cancel may arrive after its stream
  // has ended.
  EXPECT_EQ(call("proxy_stream_cancel", {{"streamId", "unknown"}}).kind, Reply::Kind::Ok);
}

TEST_F(ProxyCommands, SignInCommands) {
  Reply pkce = call("auth_pkce_begin", Json::object());
  ASSERT_EQ(pkce.kind, Reply::Kind::Ok);
  ASSERT_EQ(pkce.value.size(), 3u);
  EXPECT_EQ(pkce.value.begin().key(), "verifier");
  EXPECT_EQ(pkce.value["verifier"].get<std::string>().size(), 43u);
  EXPECT_EQ(pkce.value["method"], "S256");

  // Both account commands post to this route: the first response answers the code exchange, the
  // 401 answers the minting call.
  server.route(
      "POST", "/api/desktop/token",
      {StubResponse::json(200, {{"token", "dt"}, {"expiresIn", 900}, {"refresh", "rf"}}),
       StubResponse::json(401, {{"ok", false}, {"code", "unauthorized"}, {"error", "no"}})});
  Reply exchanged = call("auth_exchange_code", {{"baseUrl", server.base_url()},
                                                {"code", "c"},
                                                {"codeVerifier", pkce.value["verifier"]},
                                                {"deviceId", "dev"},
                                                {"deviceName", nullptr}});
  ASSERT_EQ(exchanged.kind, Reply::Kind::Ok) << exchanged.value.dump();
  EXPECT_EQ(exchanged.value["token"], "dt");
  // The null deviceName is left out of the body. The verifier can be spliced into the JSON text as
  // it is, because base64url characters need no escaping.
  EXPECT_EQ(server.requests().at(0).body, R"({"code":"c","codeVerifier":")" +
                                              pkce.value["verifier"].get<std::string>() +
                                              R"(","deviceId":"dev"})");

  Reply minted = call("account_mint_token", {{"baseUrl", server.base_url()}, {"bearer", "rf"}});
  ASSERT_EQ(minted.kind, Reply::Kind::Ok);
  // A 401 from the service is still an Ok reply that carries the service's own body, whereas the
  // refused argument below gives Failed.
  EXPECT_EQ(minted.value, (Json{{"ok", false}, {"code", "unauthorized"}, {"error", "no"}}));

  // Base URL and bearer are both blank and the error names the base URL, so that check comes
  // first.
  Reply refused = call("account_mint_token", {{"baseUrl", " "}, {"bearer", " "}});
  ASSERT_EQ(refused.kind, Reply::Kind::Failed);
  EXPECT_EQ(refused.value["message"], "invalid input: account base URL not set");
}

}  // namespace
}  // namespace bml
