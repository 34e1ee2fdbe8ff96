// Spoken audio through a real PulseAudio pipe source reaches the real-time stand-in as
// appends, and the stand-in's scripted transcript reaches the page in order.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/realtime_events.h"
#include "audio/realtime_supervisor.h"
#include "base/json.h"
#include "fakes/recording_event_sink.h"
#include "peers/realtime_stand_in.h"
#include "pulse_daemon.h"
#include "stand_in_endpoint.h"
#include "util/base64.h"

namespace bml::audio {
namespace {

using namespace std::chrono_literals;
using testing::RealtimeStandIn;

TEST(RealtimePulse, SpokenAudioBecomesAppendsAndTheScriptedTranscriptArrivesInOrder) {
  if (!kRealtimeEndpointInjectable) GTEST_SKIP() << "the endpoint is fixed outside test builds";
  testing::PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  const auto speech =
      testing::spoken("The quick brown fox jumps over the lazy dog.", daemon.root());
  ASSERT_GT(speech.size(), testing::kMicRate);

  RealtimeStandIn server({});
  set_realtime_endpoint_for_tests(plain_endpoint(server));

  testing::RecordingEventSink app;
  auto backend = platform::make_pulse_audio_backend();
  RealtimeRunParams params;
  params.run_id = "r";
  params.model = "gpt-4o-transcribe";
  params.credentials = DirectCredentials{"sk-1"};
  params.device_name = testing::kMicName;
  params.system = false;
  auto [tx, rx] = make_stop_channel();
  auto run = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    run_realtime_thread(app, nullptr, params, std::move(rx), *backend);
  });
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));

  std::vector<std::int16_t> audio(testing::kMicRate / 2, 0);
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.resize(audio.size() + testing::kMicRate / 2, 0);
  auto playing = std::async(std::launch::async, [&] { daemon.play(audio); });
  // The service hears speech start while the words are still arriving: once the app has sent
  // as many loud appends as the speech gate wants before it lets a delta through, however
  // slowly the capture runs on a loaded machine.
  EXPECT_TRUE(RealtimeStandIn::wait_for(
      [&] {
        std::uint32_t loud = 0;
        for (const auto& m : server.messages()) {
          if (testing::append_peak(m.text) > 3000) ++loud;
        }
        return loud >= SpeechTracker::kMinSpeechTicks;
      },
      30s));
  server.send_text(R"({"type":"input_audio_buffer.speech_started","item_id":"A"})");
  server.send_text(
      R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"A","delta":"The quick"})");
  server.send_text(
      R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"A","delta":" brown fox"})");
  playing.get();
  server.send_text(
      R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"A","transcript":"The quick brown fox jumps over the lazy dog."})");
  ASSERT_TRUE(RealtimeStandIn::wait_for(
      [&] {
        for (const auto& e : app.events()) {
          if (e.name == "stt:r:transcript" && e.payload["final"] == true) return true;
        }
        return false;
      },
      30s));
  tx.send();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  set_realtime_endpoint_for_tests(std::nullopt);

  std::vector<std::string> transcripts;
  for (const auto& e : app.events()) {
    if (e.name == "stt:r:transcript") transcripts.push_back(e.payload.dump());
    EXPECT_NE(e.name, "stt:r:error") << e.payload.dump();
  }
  EXPECT_EQ(
      transcripts,
      (std::vector<std::string>{
          R"({"text":"The quick","itemId":"A","final":false})",
          R"({"text":" brown fox","itemId":"A","final":false})",
          R"({"text":"The quick brown fox jumps over the lazy dog.","itemId":"A","final":true})"}));
  EXPECT_EQ(app.events().back().name, "stt:r:stopped");
  std::size_t appends = 0;
  for (const auto& m : server.messages()) appends += testing::append_peak(m.text) >= 0;
  EXPECT_GE(appends, 20u);  // about 2.5 s of audio at one append per 60 ms
}

}  // namespace
}  // namespace bml::audio
