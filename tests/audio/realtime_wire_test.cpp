/*
 * Pins the exact messages sent to the transcription service and the audio conversion behind them.
 * Samples are resampled to 24 kHz, turned into 16-bit PCM and packed as base64 into an append
 * message; the session settings and the commit are separate messages. The texts are compared as
 * strings, so the order of the keys counts as well as their values. The last test decodes an
 * append message again and compares it with the same conversion steps run one by one.
 */
#include "audio/realtime_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "util/base64.h"

namespace bml::audio {
namespace {

TEST(RealtimeWire, SessionUpdateTexts) {
  const std::string fmt = R"("format":{"rate":24000,"type":"audio/pcm"})";
  auto wrap = [&](const std::string& input) {
    return R"({"session":{"audio":{"input":{)" + fmt + "," + input +
           R"(}},"type":"transcription"},"type":"session.update"})";
  };
  const std::string vad_medium = R"("turn_detection":{"eagerness":"medium","type":"semantic_vad"})";
  // The language is trimmed, lowercased and cut at "-" or "_", so " FR " gives "fr" and "pt_BR"
  // gives "pt"; "-en" leaves nothing before the cut and is omitted, as are "Auto" and an empty
  // text. A blank prompt is dropped, but a real one keeps its outer spaces. Eagerness must match
  // exactly: "High" and "auto" become medium. For gpt-realtime-whisper no turn_detection is sent
  // at all.
  struct Case {
    SessionConfig config;
    std::string want;
  } cases[] = {
      {{"gpt-4o-transcribe", std::nullopt, std::nullopt, std::nullopt},
       wrap(R"("transcription":{"model":"gpt-4o-transcribe"},)" + vad_medium)},
      {{"gpt-4o-transcribe", "en-US", " say hi ", "low"},
       wrap(R"("transcription":{"language":"en","model":"gpt-4o-transcribe","prompt":" say hi "},)"
            R"("turn_detection":{"eagerness":"low","type":"semantic_vad"})")},
      {{"m", " FR ", "   ", "High"},
       wrap(R"("transcription":{"language":"fr","model":"m"},)" + vad_medium)},
      {{"m", "pt_BR", std::nullopt, "auto"},
       wrap(R"("transcription":{"language":"pt","model":"m"},)" + vad_medium)},
      {{"m", "-en", std::nullopt, "high"},
       wrap(
           R"("transcription":{"model":"m"},"turn_detection":{"eagerness":"high","type":"semantic_vad"})")},
      {{"m", "", std::nullopt, std::nullopt},
       wrap(R"("transcription":{"model":"m"},)" + vad_medium)},
      {{"m", "Auto", std::nullopt, std::nullopt},
       wrap(R"("transcription":{"model":"m"},)" + vad_medium)},
      {{"gpt-realtime-whisper", "de", std::nullopt, "low"},
       wrap(R"("transcription":{"language":"de","model":"gpt-realtime-whisper"})")},
      // Stored settings that are not UTF-8: left out, or the model with replacement characters.
      {{"m\xff", "e\xffn", "say \xc3", std::nullopt},
       wrap("\"transcription\":{\"model\":\"m\xEF\xBF\xBD\"}," + vad_medium)},
  };
  for (const auto& c : cases) EXPECT_EQ(session_update_text(c.config), c.want) << c.want;
  EXPECT_EQ(commit_text(), R"({"type":"input_audio_buffer.commit"})");
}

TEST(RealtimeWire, ResampledLengths) {
  // The length is in * 24000 / rate: 2646 samples at 44100 Hz give 1440. One sample at 16000 Hz
  // would give 1.5 and comes out as 2.
  struct Case {
    std::uint32_t rate;
    std::size_t in, out;
  } cases[] = {{48000, 2880, 1440},
               {44100, 2646, 1440},
               {24000, 1440, 1440},
               {16000, 1, 2},
               {16000, 960, 1440}};
  for (const auto& c : cases) {
    std::vector<float> in(c.in, 0.25f);
    EXPECT_EQ(resample_to_wire(in, c.rate).size(), c.out) << c.rate;
  }
  const std::vector<float> one{0.3f};
  EXPECT_EQ(resample_to_wire(one, 16000), (std::vector<float>{0.3f, 0.3f}));
  const std::vector<float> ramp{0.0f, 1.0f};
  // Going from 12 kHz to 24 kHz reads the input at 0, 0.5, 1 and 1.5. The second value is
  // interpolated; the last position lies past the end, where the final sample is held.
  EXPECT_EQ(resample_to_wire(ramp, 12000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
}

TEST(RealtimeWire, Pcm16Bytes) {
  struct Case {
    float x;
    // Low byte first. Texts with a zero byte need an explicit length, or they would end at that
    // byte. Negative samples scale by 32768 and positive ones by 32767: -0.5 is -16384 (C000), and
    // 0.5 is 16383.5, cut to 16383 (3FFF). Values beyond full scale are clamped, and NaN becomes
    // silence.
    std::string bytes;
  } cases[] = {{-1.0f, std::string("\x00\x80", 2)},
               {1.0f, "\xFF\x7F"},
               {0.5f, "\xFF\x3F"},
               {-0.5f, std::string("\x00\xC0", 2)},
               {2.0f, "\xFF\x7F"},
               {-3.0f, std::string("\x00\x80", 2)},
               {std::numeric_limits<float>::quiet_NaN(), std::string("\x00\x00", 2)}};
  for (const auto& c : cases) {
    const float one[] = {c.x};
    EXPECT_EQ(encode_pcm16(one), c.bytes) << c.x;
  }
}

TEST(RealtimeWire, AppendCarriesBase64Pcm) {
  const float s[] = {1.0f, -1.0f};
  // At 24000 Hz nothing is resampled: the bytes are FF 7F 00 80, which base64 writes as
  // "/38AgA==".
  EXPECT_EQ(append_text(s, 24000), R"({"audio":"/38AgA==","type":"input_audio_buffer.append"})");
}

TEST(RealtimeWire, AppendOfOneTickParsesBackToItsAudio) {
  std::vector<float> tick(2880);  // 60 ms at 48 kHz
  for (std::size_t i = 0; i < tick.size(); ++i)
    tick[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  const Json msg = Json::parse(append_text(tick, 48000));
  EXPECT_EQ(msg.size(), 2u);
  EXPECT_EQ(msg.at("type"), "input_audio_buffer.append");
  const auto audio = base64_decode(msg.at("audio").get<std::string>());
  ASSERT_TRUE(audio.bytes) << audio.error;
  EXPECT_EQ(*audio.bytes, encode_pcm16(resample_to_wire(tick, 48000)));
  // 2880 samples at 48 kHz halve to 1440, at two bytes a sample.
  EXPECT_EQ(audio.bytes->size(), 1440u * 2);
}

}  // namespace
}  // namespace bml::audio
