// A stand-in of the whisper-style speech-to-text server program, for tests of the local server
// commands and whole-app runs:
//
//   bml_whisper_stand_in -m MODEL --host 127.0.0.1 --port N [-t THREADS]
//
// Writes each argument to standard error ("argv[i]=..."), then "listening on HOST:PORT" once
// it serves. The model file scripts it, one "key=value" a line:
//   mode=serve         (default) GET of any path answers 200; POST /inference answers
//                      {"text": TEXT}
//   mode=exit          writes "model failed to load" to standard error and exits with 3
//   mode=never-answer  accepts connections and never answers
//   text=TEXT          the transcript (default "stand-in transcript")
// A model file that cannot be read counts as mode=exit. Runs until SIGTERM or SIGKILL.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "peers/stub_http_server.h"

namespace {

using bml::Json;
using bml::testing::StubHttpServer;
using bml::testing::StubRequest;
using bml::testing::StubResponse;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) std::fprintf(stderr, "argv[%d]=%s\n", i, argv[i]);
  std::string model, host, port_text;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "-m") model = argv[i + 1];
    if (opt == "--host") host = argv[i + 1];
    if (opt == "--port") port_text = argv[i + 1];
  }
  std::string mode = "exit", text = "stand-in transcript";
  if (std::ifstream in(model); in) {
    mode = "serve";
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("mode=")) mode = line.substr(5);
      if (line.starts_with("text=")) text = line.substr(5);
    }
  }
  if (mode == "exit" || host != "127.0.0.1" || port_text.empty()) {
    std::fprintf(stderr, "model failed to load\n");
    return 3;
  }
  // Blocked before the server's threads start, so only sigwait receives them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  StubHttpServer server(static_cast<std::uint16_t>(std::stoi(port_text)));
  if (mode == "never-answer") {
    StubResponse stall;  // not even a status line
    stall.delay_before_status = std::chrono::hours(24);
    server.route("GET", "/", {stall});
    server.route("POST", "/inference", {stall});
  } else {
    server.route("GET", "/", {StubResponse::text(200, "whisper stand-in")});
    server.route("POST", "/inference", {StubResponse::json(200, Json{{"text", text}})});
  }
  std::fprintf(stderr, "listening on %s:%s\n", host.c_str(), port_text.c_str());
  std::fflush(stderr);
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
