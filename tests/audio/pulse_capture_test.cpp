// Capture against a real PulseAudio daemon started by each test.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "audio/capture_loop.h"
#include "audio/devices.h"
#include "audio/realtime_supervisor.h"
#include "fakes/recording_event_sink.h"
#include "pulse_daemon.h"
#include "store/store_fixture.h"
#include "util/base64.h"

namespace bml::audio {
namespace {

using testing::PulseDaemon;

// Copies four bytes in the host's byte order, so a little-endian WAV field reads correctly on a
// little-endian machine. memcpy is used because the offset need not be aligned. There is no range
// check: at + 4 must lie within the string.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(PulseCapture, ListsShowThePipeSourceAndTheSinkMonitorFirstForOutput) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  auto backend = platform::make_pulse_audio_backend();
  auto inputs = audio_input_devices(*backend);
  ASSERT_TRUE(inputs.ok()) << inputs.error().message();
  // The daemon loads the pipe source before the null sink, so inputs list the microphone first.
  // The output list below holds the same two names the other way round.
  EXPECT_EQ(*inputs, Json::array({testing::kMicName, testing::kMonitorName}));
  auto outputs = audio_output_devices(*backend);
  ASSERT_TRUE(outputs.ok());
  EXPECT_EQ(*outputs, Json::array({testing::kMonitorName, testing::kMicName}));

  // System audio without a name is the default output's monitor.
  auto chosen = select_input_device(*backend, true, std::nullopt);
  ASSERT_TRUE(chosen.ok()) << chosen.error().message();
  // The id is PulseAudio's source name, the sink name plus ".monitor", while the lists above show
  // descriptions. input_config and open_input take the id.
  EXPECT_EQ(chosen->id, "spk.monitor");
  auto config = backend->input_config("spk.monitor", platform::run_server_wait({}));
  ASSERT_TRUE(config.ok());
  // The rate and channels given to the sink spk; 16000 and 1 would mean the microphone had been
  // asked instead.
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2);
}

TEST(PulseCapture, NoServerIsAClearEnumerationError) {
  testing::TempDir empty;
  const char* old = std::getenv("PULSE_SERVER");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", ("unix:" + (empty.path() / "none").string()).c_str(), 1);
  auto backend = platform::make_pulse_audio_backend();
  auto r = audio_input_devices(*backend);
  // Restored before the first assertion, because a failing ASSERT leaves the test at once and
  // later tests in this process would inherit the dead socket path.
  if (old) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(r.ok());
  // rfind with position 0 matches at the start alone, so this checks a prefix and leaves the
  // backend's own wording after it open.
  EXPECT_EQ(r.error().message().rfind("io error: A backend-specific error has occurred: ", 0), 0u)
      << r.error().message();
}

// A server stopped by SIGSTOP accepts connections (until its listen queue is full, after
// which they are refused at once) and never answers. Each case has a daemon of its own, so
// that it meets a queue with room: a wait that is really made.
class HungServer {
 public:
  // The daemon is stopped after it has answered once and become ready, so clients find its socket
  // in place. If it did not start, or the signal failed, stopped_ stays false and ready() tells
  // the test to give up.
  HungServer() {
    if (!daemon_.ready()) return;
    stopped_ = ::kill(daemon_.pid(), SIGSTOP) == 0;
  }
  // This body runs before daemon_ is destroyed, so the process is running again when PulseDaemon
  // ends it.
  ~HungServer() {
    if (stopped_) ::kill(daemon_.pid(), SIGCONT);
  }
  bool ready() const { return stopped_; }
  std::string log() const { return daemon_.log(); }

 private:
  PulseDaemon daemon_;
  bool stopped_ = false;
};

constexpr auto kHangGuard = std::chrono::seconds(60);

TEST(PulseCapture, TheWindowsListsGiveUpOnAServerThatNeverAnswers) {
  for (auto list : {&audio_input_devices, &audio_output_devices}) {
    HungServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    auto backend = platform::make_pulse_audio_backend();
    // The list call runs on another thread so that this one can bound the wait. No stop is raised
    // here: the call has to end through the limits of window_server_wait alone.
    auto f = std::async(std::launch::async,
                        [&] { return list(*backend, platform::window_server_wait()); });
    ASSERT_EQ(f.wait_for(kHangGuard), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "io error: A backend-specific error has occurred: the sound server is not "
              "answering (it may be stopped or hung)");
  }
}

// Opening for a run: the source lists and the default input (queries on the caller's own
// loop), and the stream itself (the threaded loop), each waiting until the stop comes, which
// the wait's own deadline (far beyond the hang guard) could not end.
TEST(PulseCapture, OpeningADeviceOnAServerThatNeverAnswersEndsAtTheStop) {
  using Open = std::function<Status(platform::AudioBackend&, const platform::ServerWait&)>;
  // Three entry points reduced to one signature: opening by display name, opening the default
  // output's monitor, and opening a stream by id. Each lambda drops the opened value and keeps the
  // status, so one loop can check the same error for them.
  const std::pair<const char*, Open> opens[] = {
      {"named microphone",
       [](platform::AudioBackend& b, const platform::ServerWait& w) {
         auto r =
             open_input_stream(b, false, std::string(testing::kMicName), make_sample_buffer(), w);
         return r.ok() ? ok_status() : Status(r.error());
       }},
      {"system audio",
       [](platform::AudioBackend& b, const platform::ServerWait& w) {
         auto r = open_realtime_input_stream(b, true, std::nullopt, w);
         return r.ok() ? ok_status() : Status(r.error());
       }},
      {"stream", [](platform::AudioBackend& b, const platform::ServerWait& w) {
         // "mic" is the source id rather than the display name, so the test makes no device lookup
         // before the stream open.
         auto r = b.open_input("mic", {16000, 1, platform::SampleFormat::F32}, false, {}, w);
         return r.ok() ? ok_status() : Status(r.error());
       }}};
  for (const auto& [what, open] : opens) {
    HungServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    auto backend = platform::make_pulse_audio_backend();
    // Declared before the future, whose destructor waits for the task. The task reads this flag
    // through wait, so the flag must outlive it even when an ASSERT returns early.
    std::atomic<bool> stop{false};
    const platform::ServerWait wait{std::chrono::steady_clock::now() + std::chrono::hours(1),
                                    [&stop] { return stop.load(); }};
    auto f = std::async(std::launch::async, [&] { return open(*backend, wait); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the wait
    stop = true;
    ASSERT_EQ(f.wait_for(kHangGuard), std::future_status::ready) << what;
    Status st = f.get();
    ASSERT_FALSE(st.ok()) << what;
    // This text differs from the "not answering" error of a wait that ran out, so it proves that
    // the stop ended the open.
    EXPECT_EQ(st.error().message(), "io error: stopped while waiting for the sound server") << what;
  }
}

// Whole runs stopped while they open their device end with "stopped" alone.
TEST(PulseCapture, RunsStoppedWhileOpeningOnAServerThatNeverAnswersEndWithoutAnError) {
  for (const bool realtime : {false, true}) {
    HungServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    auto backend = platform::make_pulse_audio_backend();
    testing::RecordingEventSink app;
    auto [tx, rx] = make_stop_channel();
    // The lambda owns the receiver and is mutable because it moves it on: whole to the real-time
    // run, or wrapped in a StopTicker for the capture loop.
    auto run = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
      if (realtime) {
        RealtimeRunParams params;
        params.run_id = "r1";
        params.model = "gpt-4o-transcribe";
        params.credentials = DirectCredentials{"sk-1"};
        params.device_name = testing::kMicName;
        params.system = false;
        run_realtime_thread(app, nullptr, params, std::move(rx), *backend);
      } else {
        CaptureParams params;
        params.run_id = "r1";
        params.device_name = testing::kMicName;
        StopTicker ticks(std::move(rx));
        run_capture_loop(params, app, *backend, ticks);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the wait
    tx.send();
    ASSERT_EQ(run.wait_for(kHangGuard), std::future_status::ready) << realtime;
    // Joining the events into one string makes the check exact: an extra level or error event, a
    // second stop or a payload other than null would show in the comparison.
    std::string seen;
    for (const auto& e : app.events()) seen += e.name + " " + e.payload.dump() + "; ";
    EXPECT_EQ(seen, "stt:r1:stopped null; ") << realtime;
  }
}

TEST(PulseCapture, OneSpokenSentenceThenSilenceGivesOneChunk) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  const auto speech =
      testing::spoken("The quick brown fox jumps over the lazy dog.", daemon.root());
  // Also catches missing speech tools, for which spoken returns an empty vector.
  ASSERT_GT(speech.size(), testing::kMicRate);  // more than a second of speech

  testing::RecordingEventSink app;
  auto backend = platform::make_pulse_audio_backend();
  auto [tx, rx] = make_stop_channel();
  CaptureParams params;
  params.run_id = "r1";
  params.device_name = testing::kMicName;
  // No ASSERT may stand between here and join: returning with a joinable thread would terminate
  // the whole test program.
  std::thread run([&, rx = std::move(rx)]() mutable {
    StopTicker ticks(std::move(rx));
    run_capture_loop(params, app, *backend, ticks);
  });
  std::vector<std::int16_t> audio(testing::kMicRate / 2, 0);  // 500 ms of silence first
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.resize(audio.size() + testing::kMicRate * 3 / 2, 0);  // then 1.5 s of silence
  // Blocks at the real-time pace, so the sentence and its closing silence have been written before
  // the stop is sent. The silence, not the stop, must end the chunk.
  daemon.play(audio);
  tx.send();
  run.join();

  const auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "stt:r1:stopped");
  std::vector<Json> chunks;
  int levels = 0;
  for (const auto& e : events) {
    if (e.name == "stt:r1:chunk") chunks.push_back(e.payload);
    if (e.name == "audio:r1:level") ++levels;
    EXPECT_NE(e.name, "stt:r1:error") << e.payload.dump();
  }
  // The audio lasts over 3 s (0.5 + more than 1 + 1.5), so 15 levels ask for no more than one
  // every 200 ms, which a slow machine can still reach.
  EXPECT_GE(levels, 15);
  ASSERT_EQ(chunks.size(), 1u);
  const Json& c = chunks[0];
  EXPECT_EQ(c["sampleRate"], testing::kMicRate);
  EXPECT_EQ(c["endedBy"], "silence");
  // Speech is fed after 500 ms of silence; 200 to 1000 leaves room on both sides for capture start
  // and detection.
  const auto start = c["startMs"].get<std::uint64_t>();
  EXPECT_GE(start, 200u);
  EXPECT_LE(start, 1000u);
  const float level = c["rms"].get<float>();
  EXPECT_GT(level, 0.02f);
  EXPECT_LT(level, 0.5f);
  auto wav = base64_decode(c["wavBase64"].get<std::string>());
  ASSERT_TRUE(wav.bytes);
  const std::string& w = *wav.bytes;
  // 44 bytes is the plain PCM WAV header, so the reads at 4, 24 and 40 below stay inside the
  // string.
  ASSERT_GT(w.size(), 44u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, and the data size at 40 leaves out the whole
  // header. A 32044-byte file must carry 32036 and 32000, one second of 16-bit mono.
  EXPECT_EQ(u32_at(w, 4), w.size() - 8);
  EXPECT_EQ(u32_at(w, 24), testing::kMicRate);
  EXPECT_EQ(u32_at(w, 40), w.size() - 44);
  // The sentence and the trailing silence that closed it, give or take a tick.
  const double seconds = static_cast<double>(w.size() - 44) / 2 / testing::kMicRate;
  const double spoken = static_cast<double>(speech.size()) / testing::kMicRate;
  EXPECT_GT(seconds, spoken + 0.3);
  // Under the 2 s of silence fed in all, so a chunk holding the whole recording would fail.
  EXPECT_LT(seconds, spoken + 1.4);
}

TEST(PulseCapture, UnloadingANamedMonitorRaisesDeviceLoss) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  auto index = daemon.pactl({"load-module", "module-null-sink", "sink_name=extra",
                             "sink_properties=device.description=Extra"});
  ASSERT_TRUE(index) << daemon.log();
  auto backend = platform::make_pulse_audio_backend();
  auto buffer = make_sample_buffer();
  auto opened = open_input_stream(*backend, true, std::string("Monitor of Extra"), buffer);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // The extra sink was loaded without a rate and takes the daemon's default. The value differs
  // from the 48000 of spk, so it also shows that the named monitor was opened and not the default
  // one.
  EXPECT_EQ(opened->sample_rate, 44100u);
  EXPECT_FALSE(opened->flag->load());

  // pactl prints the new module's index and a newline; the newline is cut off before the index is
  // passed back. Unloading removes the sink together with its monitor while the stream is open.
  ASSERT_TRUE(daemon.pactl({"unload-module", index->substr(0, index->find('\n'))}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!opened->flag->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(opened->flag->load());
  // The source is gone for good: reopening it by name is refused, never moved elsewhere.
  auto again = open_input_stream(*backend, true, std::string("Monitor of Extra"), buffer);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace bml::audio
