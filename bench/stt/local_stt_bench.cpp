// local_stt_transcribe's request of a 4 s chunk (16 kHz mono PCM16 WAV) against a `curl`
// process posting the same multipart body to the same loopback stand-in, alternating, in one
// run. Both open a fresh connection per request; curl's figure includes its process start.
// Run: build/test/bench/bml_local_stt_bench [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "peers/stub_http_server.h"
#include "stt/local_stt_request.h"
#include "util/base64.h"

// Handed to posix_spawnp so that curl runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// With 50 rounds this is index 25 of the sorted times; `v` must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double run_curl(const std::vector<std::string>& args) {
  // Holds pointers into `args`, which must outlive the spawn, and ends with the null that marks
  // the end of an argument list.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) std::exit(2);
  int status = 0;
  // Waiting puts curl's whole life inside the timing. With --fail an HTTP error also gives a
  // nonzero status, so failed posts end the run.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(3);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  bml::testing::StubHttpServer server;
  server.route("POST", "/inference",
               {bml::testing::StubResponse::json(200, bml::Json{{"text", "hello"}})});
  std::string wav = "RIFF....WAVEfmt ";
  // 44 header bytes plus 4 s * 16,000 samples * 2 bytes make 128,044 bytes.
  wav.resize(44 + 4 * 16000 * 2, '\x01');
  const std::string b64 = bml::base64_encode(wav);
  const std::string body_file = "/tmp/bml-local-stt-bench-" + std::to_string(::getpid());
  // The temporary stream closes at the end of the statement, so the file is complete before curl
  // reads it.
  std::ofstream(body_file, std::ios::binary) << bml::stt::stt_multipart_body(wav, "en");
  const std::string url = server.base_url() + "/inference";
  // The empty "Expect:" header stops curl from asking for a 100-continue before it sends the body.
  const std::vector<std::string> curl = {
      "curl",
      "-s",
      "-o",
      "/dev/null",
      "--fail",
      "-H",
      "Content-Type: multipart/form-data; boundary=" + std::string(bml::stt::kSttBoundary),
      "-H",
      "Expect:",
      "--data-binary",
      "@" + body_file,
      url};
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    auto text = bml::stt::transcribe_local(server.base_url(), b64, "en");
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!text.ok() || *text != "hello") return 1;
    theirs.push_back(run_curl(curl));
  }
  std::remove(body_file.c_str());
  const double a = median(ours), b = median(theirs);
  std::printf("local_stt_transcribe 4 s chunk: %.2f ms median; curl: %.2f ms; ratio %.2f\n", a, b,
              a / b);
  // Success allows 20 percent over curl: at 10 ms for curl, up to 12 ms passes.
  return a <= 1.2 * b ? 0 : 4;
}
