// CPU of chunked capture at 48 kHz stereo on a sink monitor, beside `parec` recording the same
// source in the same run. A private PulseAudio daemon plays a sox tone into its null sink; the
// capture loop runs in this process (its whole CPU counts: the capture thread and the stream's
// callback thread), parec as a child (its CPU from /proc/<pid>/schedstat). Each is measured in
// steady state, after one second of warm-up; rounds alternate to even out drift. Usage:
// build/test/bench/bml_audio_capture_bench [--seconds=N] [--rounds=N]
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "audio/capture_loop.h"
#include "audio/pulse_daemon.h"
#include "base/event_sink.h"
#include "thread_cpu.h"

namespace {

using namespace bml;

class CountingEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override { ++events; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  std::atomic<int> events{0};
};

double seconds_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}
double cpu_of(const rusage& r) {
  return seconds_of(r.ru_utime) + seconds_of(r.ru_stime);
}

double self_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_of(r);
}

// CPU seconds of a process's threads so far (nanosecond run times of the scheduler).
double task_cpu(pid_t pid) {
  double total = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  return total;
}

constexpr auto kWarmUp = std::chrono::seconds(1);

struct CaptureCpu {
  double process = 0;  // the capture thread and the stream's callback thread
  double thread = 0;   // the capture thread alone
};

// CPU seconds of our capture loop over `secs` of wall time.
CaptureCpu run_capture(int secs) {
  auto backend = platform::make_pulse_audio_backend();
  CountingEventSink app;
  auto [tx, rx] = audio::make_stop_channel();
  audio::CaptureParams p;
  p.run_id = "bench";
  p.system = true;
  p.device_name = bml::testing::kMonitorName;
  std::thread t([&, rx = std::move(rx)]() mutable {
    audio::StopTicker ticks(std::move(rx));
    audio::run_capture_loop(p, app, *backend, ticks);
  });
  std::this_thread::sleep_for(kWarmUp);
  const double before = self_cpu();
  const double thread_before = thread_cpu(t);
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  const CaptureCpu used{self_cpu() - before, thread_cpu(t) - thread_before};
  tx.send();
  t.join();
  if (app.events < secs * 4)
    std::fprintf(stderr, "capture emitted only %d events\n", app.events.load());
  return used;
}

// CPU seconds of parec over `secs` after the warm-up.
double run_parec(int secs, bool low_latency) {
  std::vector<std::string> argv = {"parec", "--device=spk.monitor", "--rate=48000", "--channels=2",
                                   "--format=float32le"};
  if (low_latency) argv.push_back("--latency-msec=20");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  std::this_thread::sleep_for(kWarmUp);
  const double before = task_cpu(pid);
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  const double used = task_cpu(pid) - before;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  int secs = 10;
  int rounds = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) secs = std::atoi(argv[i] + 10);
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
  }
  bml::testing::PulseDaemon daemon;
  if (!daemon.ready()) {
    std::fprintf(stderr, "PulseAudio did not start:\n%s\n", daemon.log().c_str());
    return 1;
  }
  const auto tone = daemon.root() / "tone.wav";
  const int play_secs = (secs * 3 + 5) * rounds;
  if (!bml::testing::run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(),
                                  "synth", std::to_string(play_secs), "sine", "440", "vol", "0.3"},
                                 daemon.root() / "sox.out")) {
    std::fprintf(stderr, "sox failed\n");
    return 1;
  }
  auto player = platform::ChildProcess::spawn(
      {{"paplay", "--device=spk", tone.string()}, daemon.root() / "paplay.out"});
  if (!player.ok()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  double ours = 0, thread = 0, parec = 0, parec20 = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto c = run_capture(secs);
    ours += c.process;
    thread += c.thread;
    parec += run_parec(secs, false);
    parec20 += run_parec(secs, true);
  }
  const double wall = static_cast<double>(secs) * rounds;
  std::printf("capture at 48 kHz stereo on a sink monitor, %d x %d s\n", rounds, secs);
  std::printf("  chunked capture (this process): %.3f s CPU = %.2f%% of one core\n", ours,
              100 * ours / wall);
  std::printf("  of it the capture thread:       %.3f s CPU = %.2f%% of one core\n", thread,
              100 * thread / wall);
  std::printf("  parec (default latency):        %.3f s CPU = %.2f%% of one core\n", parec,
              100 * parec / wall);
  std::printf("  parec --latency-msec=20:        %.3f s CPU = %.2f%% of one core\n", parec20,
              100 * parec20 / wall);
  std::printf("  ratio to parec: %.2fx (to parec at 20 ms: %.2fx); capture thread alone: %.2fx\n",
              ours / parec, ours / parec20, thread / parec);
  return 0;
}
