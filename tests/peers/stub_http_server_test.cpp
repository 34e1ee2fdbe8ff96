// The stand-in HTTP server's own behaviour that the service tests do not already rely on, and
// the standalone program driven by a script file and its control routes.
#include "peers/stub_http_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "store/store_fixture.h"

extern char** environ;

namespace bml::testing {
namespace {

// The status and the curl code are kept apart because a cut body gives both a 200 and a transfer
// error. A status of 0 means that no response line arrived.
struct Fetched {
  long status = 0;
  std::string body;
  CURLcode code = CURLE_OK;
};

// curl may deliver a body in several calls, hence the append. Returning any other count than it
// passed would abort the transfer.
size_t collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

// A plain libcurl request, independent of the client under test elsewhere.
Fetched fetch(const std::string& method, const std::string& url, const std::string& body = "") {
  // A function-local static runs its initialiser once even when threads arrive together, as the
  // two fetching threads below may.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  EXPECT_TRUE(initialised);
  Fetched f;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Ignores proxy settings from the environment, which could otherwise send loopback requests
  // elsewhere.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // curl keeps the pointer without copying, so body must live until the transfer is done, as the
  // parameter does. For other methods body is ignored.
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  f.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(c);
  return f;
}

TEST(StubHttpServer, HandlersUnroutedPathsAndShortBodies) {
  StubHttpServer server;
  server.route("POST", "/echo", [](const StubRequest& r) {
    return StubResponse::json(201, Json{{"got", r.body}, {"q", r.target}});
  });
  StubResponse cut = StubResponse::text(200, "abc");
  // Three bytes are sent under a Content-Length of 4, which curl reports below as a partial file
  // while still handing over "abc".
  cut.end = StubResponse::End::Close;
  server.route("POST", "/cut", {cut});

  Fetched echo = fetch("POST", server.base_url() + "/echo?x=1", "hello");
  EXPECT_EQ(echo.status, 201);
  EXPECT_EQ(Json::parse(echo.body), (Json{{"got", "hello"}, {"q", "/echo?x=1"}}));
  Fetched missing = fetch("GET", server.base_url() + "/nowhere");
  EXPECT_EQ(missing.status, 404);
  Fetched short_body = fetch("POST", server.base_url() + "/cut", "");
  EXPECT_EQ(short_body.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(short_body.body, "abc");

  const auto log = server.requests();
  // Three entries, because the unrouted request is logged as well.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/echo");
  EXPECT_EQ(log[0].header("content-length"), "5");
  EXPECT_EQ(server.request_count("/nowhere"), 1u);
}

TEST(StubHttpServer, StopEndsStalledConnectionsAndDelays) {
  auto server = std::make_unique<StubHttpServer>();
  StubResponse slow = StubResponse::json(200, 1);
  slow.delay_before_status = std::chrono::seconds(600);
  server->route("POST", "/slow", {slow});
  server->route("POST", "/stall",
                {StubResponse::sse({{{}, "data: x\n\n"}}, StubResponse::End::Stall)});
  std::thread a([&] { fetch("POST", server->base_url() + "/slow"); });
  std::thread b([&] { fetch("POST", server->base_url() + "/stall"); });
  // Requests are logged before any delay or write, so at this point both connections have their
  // responses chosen and neither can finish normally.
  ASSERT_TRUE(server->wait_for_requests(2, std::chrono::seconds(30)));
  const auto start = std::chrono::steady_clock::now();
  server->stop();
  // A hang guard: the stall never ends and the delay outlasts it, unless the stop ends them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  a.join();
  b.join();
}

TEST(StubHttpServerProgram, ServesItsScriptAndAnswersControlRoutes) {
  TempDir dir;
  const auto script = dir.path() / "script.json";
  std::ofstream(script) << R"({"routes": [{"method": "POST", "path": "/api/llm/chat",
      "responses": [{"status": 502, "body": "<html/>"}, {"body": {"ok": true}}]}]})";
  const auto out = dir.path() / "port.txt";

  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to a file, from which the loop below reads the port.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string exe = BML_STUB_HTTP_SERVER_PATH;
  const std::string script_path = script.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--script"),
                  const_cast<char*>(script_path.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  int port = 0;
  // The file may still be missing or empty, in which case extraction fails and port stays 0. 300
  // tries 10 ms apart give the program about three seconds. It prints the port after loading the
  // script, so the routes are ready by then.
  for (int i = 0; i < 300 && port == 0; ++i) {
    std::ifstream in(out);
    if (!(in >> port)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(fetch("POST", base + "/api/llm/chat", "{}").status, 502);
  Fetched second = fetch("POST", base + "/api/llm/chat", "{}");
  // The second scripted response names no status and gets the default 200; its object body is sent
  // as JSON text.
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(Json::parse(second.body), (Json{{"ok", true}}));
  Json log = Json::parse(fetch("GET", base + "/__stub/requests").body);
  // Only the two chat calls show: the program leaves control requests out of the log it returns,
  // this one included.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["body"], "{}");

  // The route names no method, so it is taken as POST. Loading a script drops the old routes,
  // hence the 404 for the chat path, and adds the control routes again, so the reset still
  // answers.
  EXPECT_EQ(fetch("POST", base + "/__stub/script",
                  R"({"routes": [{"path": "/api/x", "responses": [{"status": 418}]}]})")
                .status,
            200);
  EXPECT_EQ(fetch("POST", base + "/api/x").status, 418);
  EXPECT_EQ(fetch("POST", base + "/api/llm/chat").status, 404);
  EXPECT_EQ(fetch("POST", base + "/__stub/reset").status, 200);
  EXPECT_EQ(Json::parse(fetch("GET", base + "/__stub/requests").body), Json::array());

  // The program waits for this signal and returns from main, so a normal exit with 0 shows that
  // its server stopped and joined its threads; death by the signal would fail WIFEXITED.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace bml::testing
