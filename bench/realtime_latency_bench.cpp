// Latency of the real-time path: from a 20 ms frame written into a PulseAudio pipe source to
// the append holding it arriving at the real-time stand-in on 127.0.0.1, over a real run
// (capture stream, 60 ms tick, resampling, PCM, base64, WebSocket). Prints the median and the
// 90th percentile over the rounds. Then the CPU of a real-time run at 48 kHz stereo (a sox tone
// on the sink monitor) beside a chunked run in the same run, with the stand-in as a separate
// program serving TLS, so this process's CPU is the run's alone (its thread and the stream's
// callback thread). Usage: build/test/bench/bml_realtime_latency_bench [--rounds=N] [--seconds=N]
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_loop.h"
#include "audio/pulse_daemon.h"
#include "audio/realtime_supervisor.h"
#include "base/event_sink.h"
#include "peers/realtime_stand_in.h"
#include "platform/pipe.h"
#include "thread_cpu.h"
#include "util/base64.h"

extern char** environ;

namespace {

using namespace bml;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class QuietEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  // There is no main loop here, so the function runs at once on the calling thread.
  void post_to_main(std::function<void()> fn) override { fn(); }
};

double self_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Cpu {
  double thread = 0;   // the run's own thread
  double process = 0;  // with the stream's callback thread
};

// CPU seconds over `secs` after a second of warm-up.
template <typename Body>
Cpu cpu_of(int secs, Body body) {
  // The body has to keep running until its receiver is told to stop. The thread borrows the body
  // by reference, which holds because it is joined before this function returns.
  auto [tx, rx] = audio::make_stop_channel();
  std::thread t([&, rx = std::move(rx)]() mutable { body(std::move(rx)); });
  std::this_thread::sleep_for(1s);
  const double before = thread_cpu(t);
  const double self_before = self_cpu();
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  // Both clocks are read while the thread is still alive and before the stop is sent, so neither
  // the shutdown work nor the join falls into the figures.
  const Cpu used{thread_cpu(t) - before, self_cpu() - self_before};
  tx.send();
  t.join();
  return used;
}

// The stand-in program as a child: its standard input is a pipe held open (it ends when that
// closes), its standard output a file, whose first line gives the port.
class StandInProgram {
 public:
  StandInProgram(const std::filesystem::path& out, std::vector<std::string> args) {
    auto in = platform::make_pipe();
    if (!in.ok()) return;
    // The child gets the pipe's read end as descriptor 0 and the output file as descriptor 1. The
    // file is truncated first, so a port line left by an earlier program cannot be taken for this
    // one's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), BML_REALTIME_STAND_IN_PATH);
    // These pointers reach into the strings of args, so args must not change between here and
    // posix_spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of the read end; this side keeps just the write end.
    in->read.reset();
    if (rc != 0) {
      // After a failed spawn the value of pid_ is unspecified, and zero makes the destructor skip
      // waitpid. The port stays empty, which is how the caller sees the failure.
      pid_ = 0;
      return;
    }
    stdin_ = std::move(in->write);
    testing::RealtimeStandIn::wait_for(
        [&] {
          std::ifstream f(out);
          std::string line;
          // The file is opened afresh on each poll and may be caught half written. Without a
          // closing brace the line counts as not there yet, so the parser does not see a cut-off
          // object.
          if (!std::getline(f, line) || line.find('}') == std::string::npos) return false;
          port_ = Json::parse(line).at("port").get<std::uint16_t>();
          return true;
        },
        5s);
  }
  ~StandInProgram() {
    // Closing the pipe is what tells the child to end, so it must come before waitpid, which would
    // otherwise wait forever.
    stdin_.reset();
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;
  std::optional<std::uint16_t> port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  platform::UniqueFd stdin_;
  std::optional<std::uint16_t> port_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  int secs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) secs = std::atoi(argv[i] + 10);
  }
  if (!audio::kRealtimeEndpointInjectable) {
    std::fprintf(stderr, "needs a test build (the real-time endpoint is fixed otherwise)\n");
    return 1;
  }
  testing::PulseDaemon daemon;
  if (!daemon.ready()) {
    std::fprintf(stderr, "no PulseAudio daemon: %s\n", daemon.log().c_str());
    return 1;
  }
  testing::RealtimeStandIn server({});
  audio::RealtimeEndpoint ep;
  ep.host = "127.0.0.1";
  ep.port = std::to_string(server.port());
  ep.tls = false;
  // Set before the run starts, since the run is given no address among its parameters.
  audio::set_realtime_endpoint_for_tests(ep);

  QuietEventSink app;
  auto backend = platform::make_pulse_audio_backend();
  audio::RealtimeRunParams params;
  params.run_id = "bench";
  params.model = "gpt-4o-transcribe";
  params.credentials = audio::DirectCredentials{"sk-bench"};
  params.device_name = testing::kMicName;
  params.system = false;
  auto [tx, rx] = audio::make_stop_channel();
  auto run = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    audio::run_realtime_thread(app, nullptr, params, std::move(rx), *backend);
  });
  // A first message shows that the connection stands, so its setup is not part of any round's
  // latency.
  if (!testing::RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 5s)) {
    std::fprintf(stderr, "the run did not connect\n");
    return 1;
  }
  const std::vector<std::int16_t> silence(testing::kMicRate * 24 / 50, 0);  // 480 ms
  const std::vector<std::int16_t> frame(testing::kMicRate / 50, 16000);     // 20 ms loud
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    daemon.play(silence);
    // Counted after the silence and before the loud frame: the search below starts at this index,
    // so a loud append from an earlier round is not matched again.
    const std::size_t seen = server.messages().size();
    const auto t0 = Clock::now();
    daemon.play(frame);
    Clock::time_point at{};
    testing::RealtimeStandIn::wait_for(
        [&] {
          const auto msgs = server.messages();
          for (std::size_t i = seen; i < msgs.size(); ++i) {
            // The frame's samples are 16000, so a threshold of 8000 passes over the silence and
            // still leaves room for a peak lowered on the way.
            if (testing::append_peak(msgs[i].text) > 8000) {
              // The message's own time stamp is used, so the polling interval of wait_for does not
              // add to the latency.
              at = msgs[i].at;
              return true;
            }
          }
          return false;
        },
        2s);
    // A round without a loud append in 2 s leaves the time point at its default and is left out;
    // the report shows how many rounds counted.
    if (at != Clock::time_point{}) {
      ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    }
  }
  // The run borrows app, params and the backend, and must have ended before the endpoint is
  // changed below.
  tx.send();
  run.wait();
  if (ms.empty()) {
    std::fprintf(stderr, "no frame arrived\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("real-time latency, frame written -> append at the stand-in (%zu of %d rounds)\n",
              ms.size(), rounds);
  // Both are picked by index from the sorted list: with 30 values the median is index 15 and the
  // 90th percentile index 27.
  std::printf("  median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms (tick 60 ms)\n",
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front(), ms.back());

  const auto tone = daemon.root() / "tone.wav";
  if (!testing::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(),
                             "synth", std::to_string(4 * secs + 10), "sine", "440", "vol", "0.3"},
                            daemon.root() / "sox.out")) {
    std::fprintf(stderr, "sox failed\n");
    return 1;
  }
  auto player = platform::ChildProcess::spawn(
      {{"paplay", "--device=spk", tone.string()}, daemon.root() / "paplay.out"});
  if (!player.ok()) return 1;
  std::this_thread::sleep_for(500ms);
  // Over TLS, as the app reaches the service: a self-signed certificate for "localhost".
  const auto cert = daemon.root() / "localhost.pem";
  const auto key = daemon.root() / "localhost.key";
  if (!testing::run_program(
          {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
           "subjectAltName=DNS:localhost", "-keyout", key.string(), "-out", cert.string()},
          daemon.root() / "openssl.out")) {
    std::fprintf(stderr, "openssl failed\n");
    return 1;
  }
  // Declared after the daemon, so it is destroyed first, while the directory's owner still exists.
  StandInProgram outside(daemon.root() / "stand-in.out", {"--tls", cert.string(), key.string()});
  if (!outside.port()) {
    std::fprintf(stderr, "the stand-in program did not start (%s)\n", BML_REALTIME_STAND_IN_PATH);
    return 1;
  }
  ep.host = "localhost";
  ep.port = std::to_string(*outside.port());
  ep.tls = true;
  ep.ca_file = cert.string();
  audio::set_realtime_endpoint_for_tests(ep);
  Cpu chunked, realtime;
  // The two kinds alternate, so a slow drift of the machine touches both, and the sums cover 2 *
  // secs seconds each.
  for (int r = 0; r < 2; ++r) {
    const Cpu c = cpu_of(secs, [&](audio::StopReceiver rx) {
      audio::CaptureParams p;
      p.run_id = "bench";
      p.system = true;
      p.device_name = testing::kMonitorName;
      audio::StopTicker ticks(std::move(rx));
      audio::run_capture_loop(p, app, *backend, ticks);
    });
    chunked.thread += c.thread;
    chunked.process += c.process;
    const Cpu rt = cpu_of(secs, [&](audio::StopReceiver rx) {
      // A copy keeps the model and credentials of the first part and changes just the audio source
      // from the microphone to the sink monitor.
      audio::RealtimeRunParams p = params;
      p.system = true;
      p.device_name = testing::kMonitorName;
      audio::run_realtime_thread(app, nullptr, p, std::move(rx), *backend);
    });
    realtime.thread += rt.thread;
    realtime.process += rt.process;
  }
  audio::set_realtime_endpoint_for_tests(std::nullopt);
  std::printf("run thread CPU at 48 kHz stereo on a sink monitor, 2 x %d s each\n", secs);
  std::printf("  run thread:   chunked %.3f s, real-time %.3f s, ratio %.2fx\n", chunked.thread,
              realtime.thread, realtime.thread / chunked.thread);
  std::printf("  process:      chunked %.3f s, real-time %.3f s, ratio %.2fx\n", chunked.process,
              realtime.process, realtime.process / chunked.process);
  // The figures count only when the real-time rounds really streamed to the program.
  std::ifstream out(daemon.root() / "stand-in.out");
  int appends = 0;
  // Each matching line counts as one append. The program is still running here, since its
  // destructor comes at the end of main.
  for (std::string line; std::getline(out, line);) {
    if (line.find("input_audio_buffer.append") != std::string::npos) ++appends;
  }
  std::printf("  appends received by the stand-in program: %d in 2 x (1 + %d) s (one per 60 ms)\n",
              appends, secs);
  // The threshold leaves out the two warm-up seconds, whose appends are counted too. With secs at
  // 5 it is 10000 / 60 = 166, while 12 seconds at one per 60 ms would give about 200.
  return appends >= 2 * secs * 1000 / 60 ? 0 : 1;
}
