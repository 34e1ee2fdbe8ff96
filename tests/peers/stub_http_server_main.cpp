// The stand-in account service as a program, for tests outside this binary (the web side's,
// whole-app runs): serves a JSON script on 127.0.0.1 until SIGINT or SIGTERM.
//
//   bml_stub_http_server [--port N] [--script FILE]
//
// Prints the port on the first line of standard output once it listens. Script:
//   {"routes": [{"method": "POST", "path": "/api/llm/chat", "responses": [RESPONSE, ...]}]}
// with RESPONSE as read by stub_response_from_json. Control routes, never logged:
//   GET /__stub/requests   the request log as a JSON array
//   POST /__stub/script    replaces every route with the posted script
//   POST /__stub/reset     empties the request log
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "peers/stub_http_server.h"

namespace {

using bml::Json;
using bml::testing::StubHttpServer;
using bml::testing::StubRequest;
using bml::testing::StubResponse;

void load_script(StubHttpServer& server, const Json& script) {
  server.clear_routes();
  for (const auto& r : script.at("routes")) {
    std::vector<StubResponse> responses;
    for (const auto& resp : r.at("responses")) {
      responses.push_back(bml::testing::stub_response_from_json(resp));
    }
    server.route(r.value("method", std::string("POST")), r.at("path").get<std::string>(),
                 std::move(responses));
  }
  server.route("GET", "/__stub/requests", [&server](const StubRequest&) {
    Json log = Json::array();
    for (const auto& req : server.requests()) {
      if (!req.path.starts_with("/__stub/")) log.push_back(bml::testing::to_json(req));
    }
    return StubResponse::json(200, log);
  });
  server.route("POST", "/__stub/script", [&server](const StubRequest& req) {
    Json next = Json::parse(req.body, nullptr, false);
    if (next.is_discarded() || !next.contains("routes")) {
      return StubResponse::json(400, Json{{"error", "bad script"}});
    }
    load_script(server, next);
    return StubResponse::json(200, Json{{"ok", true}});
  });
  server.route("POST", "/__stub/reset", [&server](const StubRequest&) {
    server.clear_requests();
    return StubResponse::json(200, Json{{"ok", true}});
  });
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  Json script = Json{{"routes", Json::array()}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--script" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      std::stringstream text;
      text << in.rdbuf();
      script = Json::parse(text.str(), nullptr, false);
      if (!in || script.is_discarded() || !script.contains("routes")) {
        std::fprintf(stderr, "cannot read script %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--script FILE]\n", argv[0]);
      return 2;
    }
  }
  // Blocked before the server's threads start, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  StubHttpServer server(static_cast<std::uint16_t>(port));
  load_script(server, script);
  std::cout << server.port() << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}
