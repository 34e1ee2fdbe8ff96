#include "audio/capture_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/chunker.h"
#include "fakes/fake_audio_backend.h"
#include "fakes/recording_event_sink.h"
#include "util/base64.h"

namespace bml::audio {
namespace {

using testing::FakeAudioBackend;

// Ticks driven by a script: before each tick one step runs ('L' 100 loud samples, 'Q' 100
// silent ones, '-' nothing, 'X' the stream fails, 'Z' it fails and so does the next open, 'G'
// the next open fails, 'H' so does it after a 3 s stall); then a stop. Its clock moves 200 ms
// a tick, as the loop's own ticker does.
class ScriptedTicks final : public TickSource {
 public:
  ScriptedTicks(FakeAudioBackend& b, std::string script) : b_(b), script_(std::move(script)) {}
  std::chrono::steady_clock::time_point now() override { return now_; }
  Wake wait() override {
    if (i_ >= script_.size()) return Wake::Stop;
    now_ += std::chrono::milliseconds(kTickMs);
    switch (script_[i_++]) {
      case 'L':
        b_.deliver(std::vector<float>(100, 0.5f));
        break;
      case 'Q':
        b_.deliver(std::vector<float>(100, 0.0f));
        break;
      case 'X':
        b_.fail_stream();
        break;
      case 'Z':
        b_.fail_opens(1, AppError::io("gone"));
        b_.fail_stream();
        break;
      case 'H':
        now_ += std::chrono::seconds(3);
        [[fallthrough]];
      case 'G':
        b_.fail_opens(1, AppError::io("still gone"));
        break;
      default:
        break;
    }
    return Wake::Tick;
  }

 private:
  FakeAudioBackend& b_;
  std::string script_;
  std::size_t i_ = 0;
  std::chrono::steady_clock::time_point now_{};
};

struct Run {
  std::vector<testing::RecordingEventSink::Event> events;
  // The event names in order, with the stream's opening as "open", the device's loss as "lost",
  // level events as "L" and chunks as "C@<startMs>".
  std::string summary() const {
    std::string s;
    for (const auto& e : events) {
      if (!s.empty()) s += ' ';
      if (e.name == "audio:r:capturing") {
        s += e.payload.is_null() ? "open" : "open?";
      } else if (e.name == "audio:r:device-lost") {
        s += e.payload.is_null() ? "lost" : "lost?";
      } else if (e.name == "audio:r:level") {
        s += e.payload["rms"].get<float>() > 0 ? "L" : "0";
      } else if (e.name == "stt:r:chunk") {
        s += "C@" + std::to_string(e.payload["startMs"].get<std::uint64_t>());
      } else {
        s += e.name;
      }
    }
    return s;
  }
  std::vector<Json> chunks() const {
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e.name == "stt:r:chunk") out.push_back(e.payload);
    }
    return out;
  }
};

Run run(FakeAudioBackend& b, const std::string& script, bool clean_up = false) {
  testing::RecordingEventSink app;
  CaptureParams p;
  p.run_id = "r";
  p.clean_up = clean_up;
  ScriptedTicks ticks(b, script);
  run_capture_loop(p, app, b, ticks);
  EXPECT_EQ(b.live_streams(), 0);
  return {app.events()};
}

std::unique_ptr<FakeAudioBackend> mic() {
  auto b = std::make_unique<FakeAudioBackend>();
  b->set_devices({FakeAudioBackend::device("Mic")});
  b->set_default_source("Mic-id");
  return b;
}

std::vector<std::int16_t> wav_samples(const Json& chunk) {
  auto wav = base64_decode(chunk["wavBase64"].get<std::string>());
  EXPECT_TRUE(wav.bytes);
  std::vector<std::int16_t> out((wav.bytes->size() - 44) / 2);
  std::memcpy(out.data(), wav.bytes->data() + 44, out.size() * 2);
  return out;
}

TEST(CaptureLoop, EventOrderTable) {
  struct Case {
    const char* what;
    std::string script;
    std::string want;
  } cases[] = {
      {"no audio: a zero level each tick, no chunk", "----", "open 0 0 0 0 stt:r:stopped"},
      {"a chunk follows the level event of its closing tick", "LLLQQQQ",
       "open L L L 0 0 0 0 C@0 stt:r:stopped"},
      {"stop mid-chunk hands the chunk out", "QLLLQ", "open 0 L L L 0 C@200 stt:r:stopped"},
      {"stop with too little speech", "LLQ", "open L L 0 stt:r:stopped"},
      {"loss mid-speech: chunk out, no levels while lost, the clock frozen", "LLLZ-LLLQQQQ",
       "open L L L C@0 L L L 0 0 0 0 C@600 stt:r:stopped"},
  };
  for (const auto& c : cases) {
    auto b = mic();
    EXPECT_EQ(run(*b, c.script).summary(), c.want) << c.what;
  }
}

TEST(CaptureLoop, LossReopensTheSameDeviceEveryTickUntilItIsBack) {
  auto b = mic();
  // Lost on tick 2 (too little speech to hand out); its reopen fails, the one of tick 3 works.
  auto r = run(*b, "LZ-L");
  EXPECT_EQ(r.summary(), "open L L stt:r:stopped");  // said once: a reopen is not reported
  const auto opened = b->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].id, "Mic-id");
}

// The grace is 2 s: ten ticks of 200 ms.
TEST(CaptureLoop, ALossPastTheGraceIsSaidOnceAndItsEndSaysCapturingAgain) {
  const std::string within(9, 'G');  // reopens fail for 1.8 s after the loss
  const std::string past(14, 'G');   // for 2.8 s
  struct Case {
    const char* what;
    std::string script;
    std::string want;
  } cases[] = {
      {"a loss mended within the grace says nothing", "LZ" + within + "-L",
       "open L L stt:r:stopped"},
      {"a loss past the grace: lost once, capturing once it is back", "LZ" + past + "-L",
       "open L lost open L stt:r:stopped"},
      {"each loss is judged anew", "LZ" + past + "-LZ" + within + "-LZ" + past + "-L",
       "open L lost open L L lost open L stt:r:stopped"},
      {"a stop while lost ends the run", "LZ" + past, "open L lost stt:r:stopped"},
      {"a reopen stalled on a hung server counts its time, not its ticks", "LZH-L",
       "open L lost open L stt:r:stopped"},
  };
  for (const auto& c : cases) {
    auto b = mic();
    EXPECT_EQ(run(*b, c.script).summary(), c.want) << c.what;
  }
}

TEST(CaptureLoop, ChunkPayload) {
  auto b = mic();
  auto r = run(*b, "LLLQQQQ");
  const auto chunks = r.chunks();
  ASSERT_EQ(chunks.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : chunks[0].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"wavBase64", "sampleRate", "startMs", "rms", "endedBy"}));
  EXPECT_EQ(chunks[0]["sampleRate"], 48000);
  EXPECT_EQ(chunks[0]["endedBy"], "silence");
  EXPECT_FLOAT_EQ(chunks[0]["rms"].get<float>(), std::sqrt(0.25f * 3 / 7));
  const auto samples = wav_samples(chunks[0]);
  ASSERT_EQ(samples.size(), 700u);
  EXPECT_EQ(samples[0], 16383);
  EXPECT_EQ(samples[699], 0);
}

TEST(CaptureLoop, CleanUpFiltersTheWavButNotTheReportedRms) {
  auto b = mic();
  auto r = run(*b, "LLL", true);  // a constant 0.5 is all offset
  const auto chunks = r.chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_FLOAT_EQ(chunks[0]["rms"].get<float>(), 0.5f);
  for (auto s : wav_samples(chunks[0])) ASSERT_EQ(s, 0);
}

// Never open: the page must not read the session as listening.
TEST(CaptureLoop, OpenFailureEndsWithTheErrorThenStopped) {
  FakeAudioBackend b;  // no default input
  auto r = run(b, "LLL");
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[0].name, "stt:r:error");
  EXPECT_EQ(r.events[0].payload, "io error: no input audio device available");
  EXPECT_EQ(r.events[1].name, "stt:r:stopped");
  EXPECT_TRUE(r.events[1].payload.is_null());
}

TEST(CaptureLoop, ChunkLongerThanAWavCanHoldFailsTheRun) {
  testing::RecordingEventSink app;
  std::vector<float> one(1, 0.1f);
  EXPECT_TRUE(emit_chunk(app, "r", false, {}, 0, 48000, false).ok());
  EXPECT_TRUE(app.events().empty());
  auto st = emit_chunk(app, "r", false, one, 0, 0xFFFFFFFFu, false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace bml::audio
