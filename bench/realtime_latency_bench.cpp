// Latency of the real-time path: from a 20 ms frame written into a PulseAudio pipe source to
// the append holding it arriving at the real-time stand-in on 127.0.0.1, over a real run
// (capture stream, 60 ms tick, resampling, PCM, base64, WebSocket). Prints the median and the
// 90th percentile over the rounds. Usage:
// build/test/bench/bml_realtime_latency_bench [--rounds=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_daemon.h"
#include "audio/realtime_supervisor.h"
#include "base/app_handle.h"
#include "peers/realtime_stand_in.h"
#include "util/base64.h"

namespace {

using namespace bml;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class QuietAppHandle final : public AppHandle {
 public:
  void emit(std::string_view, const Json&) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
};

int append_peak(const std::string& text) {
  const auto j = Json::parse(text);
  if (j["type"] != "input_audio_buffer.append") return -1;
  const auto pcm = base64_decode(j["audio"].get<std::string>()).bytes.value_or("");
  int peak = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[i]) |
                                             (static_cast<unsigned char>(pcm[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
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
  audio::set_realtime_endpoint_for_tests(ep);

  QuietAppHandle app;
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
  if (!testing::RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 5s)) {
    std::fprintf(stderr, "the run did not connect\n");
    return 1;
  }
  const std::vector<std::int16_t> silence(testing::kMicRate * 24 / 50, 0);  // 480 ms
  const std::vector<std::int16_t> frame(testing::kMicRate / 50, 16000);     // 20 ms loud
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    daemon.play(silence);
    const std::size_t seen = server.messages().size();
    const auto t0 = Clock::now();
    daemon.play(frame);
    Clock::time_point at{};
    testing::RealtimeStandIn::wait_for(
        [&] {
          const auto msgs = server.messages();
          for (std::size_t i = seen; i < msgs.size(); ++i) {
            if (append_peak(msgs[i].text) > 8000) {
              at = msgs[i].at;
              return true;
            }
          }
          return false;
        },
        2s);
    if (at != Clock::time_point{}) {
      ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    }
  }
  tx.send();
  run.wait();
  audio::set_realtime_endpoint_for_tests(std::nullopt);
  if (ms.empty()) {
    std::fprintf(stderr, "no frame arrived\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("real-time latency, frame written -> append at the stand-in (%zu of %d rounds)\n",
              ms.size(), rounds);
  std::printf("  median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms (tick 60 ms)\n",
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front(), ms.back());
  return 0;
}
