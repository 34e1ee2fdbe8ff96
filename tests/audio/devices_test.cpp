/*
 * Checks the path from choosing an input device to reading its samples, using a fake backend in
 * place of real hardware. The selection tests set the fake's devices and defaults first, because
 * names and defaults are resolved against them at the time of the call. The downmix and limit
 * tests push blocks straight into a `SampleStore`. The stream tests instead deliver blocks through
 * an opened stream, whose callback fills a buffer shared with the test, and `take` empties it.
 */
#include "audio/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_audio_backend.h"

namespace bml::audio {
namespace {

using platform::SampleFormat;
using testing::FakeAudioBackend;

// A std::string, so that the expected error texts below can be joined to it with +.
const std::string kGuidance(kLoopbackGuidance);

// A marker counts anywhere in the name, as "My Loopback Audio thing" shows. An empty name holds no
// marker and is not a loopback device.
TEST(LoopbackNames, MatchMarkersAfterLoweringAsciiOnly) {
  struct Case {
    const char* name;
    bool loopback;
  } cases[] = {
      {"BlackHole 2ch", true},
      {"Aggregate Device", true},
      {"Multi-Output Device", true},
      {"VB-Audio Virtual Cable", true},
      {"My Loopback Audio thing", true},
      {"MacBook Pro Microphone", false},
      {"\xC3\x84GGREGATE", false},           // the non-ASCII capital is not lowered
      {"Monitor of Built-in Audio", false},  // the translated label is never a marker
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_device_name(c.name), c.loopback) << c.name;
}

TEST(SystemSource, OnlyTheThreeExactWords) {
  for (const char* s : {"loopback", "computer", "system"}) EXPECT_TRUE(is_system_source(s)) << s;
  // The whole word has to match: one capital letter or a trailing blank is enough to make it a
  // different source.
  for (const char* s : {"System", "", "microphone", "mic", "system "}) {
    EXPECT_FALSE(is_system_source(s)) << s;
  }
}

TEST(DeviceLists, InputInPlatformOrderOutputWithLoopbackFirst) {
  FakeAudioBackend b;
  auto unnamed = FakeAudioBackend::device("x");
  // A device without a name cannot be offered for choosing by name, so it is missing from both
  // expected lists.
  unnamed.source.name.reset();
  auto speakers = FakeAudioBackend::device("Speakers");
  // Speakers that cannot be recorded from are left out too, even from the output list, which names
  // sources to capture output from.
  speakers.source.input_capable = false;
  b.set_devices({FakeAudioBackend::device("MacBook Pro Microphone"),
                 FakeAudioBackend::device("BlackHole 2ch"), unnamed, speakers,
                 FakeAudioBackend::device("Headset"),
                 FakeAudioBackend::device("Monitor of Built-in Audio", true),
                 FakeAudioBackend::device("BlackHole 16ch"), FakeAudioBackend::device("Headset")});
  EXPECT_EQ(*audio_input_devices(b),
            Json::parse(R"(["MacBook Pro Microphone","BlackHole 2ch","Headset",
                            "Monitor of Built-in Audio","BlackHole 16ch","Headset"])"));
  // Loopback devices move to the front, and within both groups the platform's order stays. The
  // monitor belongs to the front group because of the flag passed to `device`, since its name
  // carries no marker. The two devices called "Headset" are both listed; duplicates are not
  // merged.
  EXPECT_EQ(*audio_output_devices(b),
            Json::parse(R"(["BlackHole 2ch","Monitor of Built-in Audio","BlackHole 16ch",
                            "MacBook Pro Microphone","Headset","Headset"])"));
}

TEST(DeviceLists, EmptyAndEnumerationFailure) {
  FakeAudioBackend b;
  // Having no devices is a valid answer and gives an empty array, while a failed enumeration below
  // gives an error carrying the backend's code.
  EXPECT_EQ(*audio_input_devices(b), Json::array());
  EXPECT_EQ(*audio_output_devices(b), Json::array());
  b.set_enumeration_failure(6);
  for (auto r : {audio_input_devices(b), audio_output_devices(b)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "io error: A backend-specific error has occurred: 6");
  }
}

TEST(SelectInputDevice, Scenarios) {
  struct Case {
    const char* what;
    std::vector<FakeAudioBackend::Device> devices;
    // The defaults are source ids, not names; the fake forms an id by adding "-id" to the device's
    // name.
    std::optional<std::string> default_source;
    std::optional<std::string> default_monitor;
    bool system;
    std::optional<std::string> name;
    std::string id;  // chosen source, or empty for a refusal
    bool by_default;
    // Empty when the selection is expected to succeed; otherwise the full message, including the
    // prefix for the kind of error.
    std::string error;
  };
  using D = FakeAudioBackend;
  auto speakers = D::device("Speakers");
  speakers.source.input_capable = false;
  // System audio by name needs an exact match on a device that can be captured, and a miss is
  // refused rather than replaced by another device. Without a name it takes the default output's
  // monitor if that is listed, then the first loopback device, and otherwise refuses with the
  // guidance. A microphone request is more lenient: a missing name falls back to the default
  // source, and it fails when there is no default either.
  const Case cases[] = {
      {"system without loopback devices",
       {D::device("Mic"), D::device("USB Headset")},
       "Mic-id",
       {},
       true,
       {},
       "",
       false,
       "unsupported: " + kGuidance},
      {"system without any device",
       {},
       "Mic-id",
       {},
       true,
       {},
       "",
       false,
       "unsupported: " + kGuidance},
      {"system takes the first loopback",
       {D::device("Mic"), D::device("BlackHole 2ch"), D::device("BlackHole 16ch")},
       "Mic-id",
       {},
       true,
       {},
       "BlackHole 2ch-id",
       false,
       ""},
      {"system takes the default output's monitor first",
       {D::device("BlackHole 2ch"), D::device("Monitor of Speakers", true)},
       "Mic-id",
       "Monitor of Speakers-id",
       true,
       {},
       "Monitor of Speakers-id",
       false,
       ""},
      {"system falls back when the default monitor is not listed",
       {D::device("Mic"), D::device("Monitor of Speakers", true)},
       "Mic-id",
       "gone.monitor",
       true,
       {},
       "Monitor of Speakers-id",
       false,
       ""},
      {"system named, byte for byte",
       {D::device("BlackHole 2ch")},
       "Mic-id",
       {},
       true,
       "BlackHole 2ch",
       "BlackHole 2ch-id",
       false,
       ""},
      {"system named with other case",
       {D::device("BlackHole 2ch")},
       "Mic-id",
       {},
       true,
       "blackhole 2ch",
       "",
       false,
       "not found: audio input device \"blackhole 2ch\" is no longer available. " + kGuidance},
      {"system named empty",
       {D::device("BlackHole 2ch")},
       "Mic-id",
       {},
       true,
       "",
       "",
       false,
       "not found: audio input device \"\" is no longer available. " + kGuidance},
      {"system named output-only device",
       {speakers},
       "Mic-id",
       {},
       true,
       "Speakers",
       "",
       false,
       "not found: audio input device \"Speakers\" is no longer available. " + kGuidance},
      {"two devices with one name: the first",
       {D::device("Twin"), D::device("Twin")},
       "Mic-id",
       {},
       true,
       "Twin",
       "Twin-id",
       false,
       ""},
      {"microphone named and present",
       {D::device("Mic"), D::device("Headset")},
       "Mic-id",
       {},
       false,
       "Headset",
       "Headset-id",
       false,
       ""},
      {"microphone named but gone: the default",
       {D::device("Mic")},
       "Mic-id",
       {},
       false,
       "Gone",
       "Mic-id",
       true,
       ""},
      {"microphone without a name",
       {D::device("Mic")},
       "Mic-id",
       {},
       false,
       {},
       "Mic-id",
       true,
       ""},
      {"microphone without a default",
       {D::device("Mic")},
       {},
       {},
       false,
       {},
       "",
       false,
       "io error: no input audio device available"},
  };
  for (const auto& c : cases) {
    FakeAudioBackend b;
    b.set_devices(c.devices);
    b.set_default_source(c.default_source);
    b.set_default_output_monitor(c.default_monitor);
    auto r = select_input_device(b, c.system, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
      EXPECT_EQ(r->id, c.id) << c.what;
      // Set just for the fallback to the default microphone. A system source found through the
      // default monitor does not count as taken by default.
      EXPECT_EQ(r->taken_by_default, c.by_default) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
}

TEST(SelectInputDevice, MicrophoneIgnoresAFailedEnumeration) {
  FakeAudioBackend b;
  b.set_enumeration_failure(3);
  b.set_default_source("Mic-id");
  // The name cannot be looked up without a device list, so the request ends at the default source,
  // which the backend still reports. System audio has no such fallback and passes the enumeration
  // error on.
  auto r = select_input_device(b, false, std::string("Headset"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id, "Mic-id");
  EXPECT_TRUE(r->taken_by_default);
  auto sys = select_input_device(b, true, std::nullopt);
  ASSERT_FALSE(sys.ok());
  EXPECT_EQ(sys.error().message(), "io error: A backend-specific error has occurred: 3");
}

TEST(Converters, Table) {
  // Signed samples are divided by 32768, so the lowest value is exactly -1 and the highest, 32767
  // / 32768, stays just under 1. Unsigned samples have their midpoint 32768 moved to zero first.
  // These fractions are exact in a float, which allows plain equality here.
  EXPECT_EQ(sample_i16_to_f32(-32768), -1.0f);
  EXPECT_EQ(sample_i16_to_f32(0), 0.0f);
  EXPECT_EQ(sample_i16_to_f32(32767), 0.999969482421875f);
  EXPECT_EQ(sample_u16_to_f32(0), -1.0f);
  EXPECT_EQ(sample_u16_to_f32(32768), 0.0f);
  EXPECT_EQ(sample_u16_to_f32(65535), 0.999969482421875f);
  // Float samples pass through without clipping, even outside the range -1 to 1.
  EXPECT_EQ(sample_f32_identity(1.5f), 1.5f);
  EXPECT_EQ(sample_f32_identity(-2.0f), -2.0f);
}

TEST(Downmix, FramesAveragedIncompleteFrameIncluded) {
  struct Case {
    std::vector<float> block;
    std::uint16_t channels;
    std::vector<float> out;
  } cases[] = {
      {{1.0f, -1.0f, 0.5f, 0.5f}, 2, {0.0f, 0.5f}},
      {{0.2f, 0.4f, 0.6f}, 2, {0.3f, 0.3f}},  // the lone third sample is divided by 2
      {{0.25f, -0.5f}, 0, {0.25f, -0.5f}},    // no channels counts as mono
      {{}, 2, {}},
      {{0.3f, 0.3f, 0.3f}, 3, {0.3f}},
  };
  for (const auto& c : cases) {
    SampleStore store;
    store.samples = {9.0f};  // appended after what is there
    on_input_data<float>(store, c.block, c.channels, sample_f32_identity);
    std::vector<float> want{9.0f};
    want.insert(want.end(), c.out.begin(), c.out.end());
    ASSERT_EQ(store.samples.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(store.samples[i], want[i]);
  }
  SampleStore s16;
  // After conversion the first frame is (-1 + 0.999969482421875) / 2 = -1.52587890625e-05, and the
  // second is 0.5 on both channels.
  const std::int16_t block[] = {-32768, 32767, 16384, 16384};
  on_input_data<std::int16_t>(s16, block, 2, sample_i16_to_f32);
  EXPECT_EQ(s16.samples, (std::vector<float>{-1.52587890625e-05f, 0.5f}));
}

// Blocks of `size` mono samples numbered on from `next`.
std::vector<float> numbered(float& next, std::size_t size) {
  std::vector<float> out(size);
  // `next` is a reference, so successive blocks continue one count and any lost or swapped sample
  // shows as a jump. A float holds whole numbers exactly up to 16,777,216, far above the 2,400,000
  // samples of the longest test here.
  for (auto& x : out) x = next++;
  return out;
}

TEST(UndrainedBuffer, HoldsAtMostItsLimitKeepingTheNewestInOrder) {
  struct Case {
    std::size_t limit, block, blocks;
  } cases[] = {
      {1000, 64, 100},  // many blocks, each well under the limit
      {1000, 1000, 5},  // blocks exactly the limit
      {10, 25, 3},      // blocks longer than the limit: only their newest frames stay
      {1, 3, 4},
  };
  for (const auto& c : cases) {
    SampleStore store;
    // The limit counts mono samples after the downmix, and it has to hold after each block, not
    // just at the end.
    store.limit = c.limit;
    float next = 0.0f;
    for (std::size_t b = 0; b < c.blocks; ++b) {
      on_input_data<float>(store, numbered(next, c.block), 1, sample_f32_identity);
      ASSERT_LE(store.samples.size(), c.limit) << c.limit << "/" << c.block << " block " << b;
    }
    ASSERT_FALSE(store.samples.empty());
    EXPECT_EQ(store.samples.back(), next - 1);  // the newest sample is kept
    // Neighbours that differ by exactly one prove that samples were dropped from the old end
    // alone.
    for (std::size_t i = 1; i < store.samples.size(); ++i) {
      ASSERT_EQ(store.samples[i], store.samples[i - 1] + 1) << "a gap or reordering at " << i;
    }
    // Each sample is either still held or counted as dropped. With limit 1000 and 100 blocks of
    // 64, the two add up to 6400, and the check that follows then asks for at least 811 samples
    // held: 1000 less 125 less 64.
    EXPECT_EQ(store.dropped + store.samples.size(), c.block * c.blocks);
    // What goes at once is an eighth of the limit at most beyond the excess: the kept audio
    // stays close to the limit.
    EXPECT_GE(store.samples.size() + c.limit / 8 + c.block, std::min(c.limit, c.block * c.blocks));
  }
  // Stereo frames count once against the limit.
  SampleStore stereo;
  stereo.limit = 4;
  const std::vector<float> frames = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  // Twelve values make six mono samples, 1 to 6. Four fit the limit, so 1 and 2 go.
  on_input_data<float>(stereo, frames, 2, sample_f32_identity);
  EXPECT_EQ(stereo.samples, (std::vector<float>{3, 4, 5, 6}));
  EXPECT_EQ(stereo.dropped, 2u);
}

TEST(UndrainedBuffer, GrowsByDoublingNotByEachBlock) {
  SampleStore store;
  float next = 0.0f;
  int reallocations = 0;
  for (int b = 0; b < 5000; ++b) {  // 5,000 blocks of 480: 50 s at 48 kHz
    const std::size_t before = store.samples.capacity();
    on_input_data<float>(store, numbered(next, 480), 1, sample_f32_identity);
    // A change of capacity marks a reallocation, which copies all samples held so far. Growing by
    // one block at a time could need thousands of them, whereas doubling from 480 to 2,400,000
    // takes about 13; the bound of 30 leaves room for a smaller growth factor.
    if (store.samples.capacity() != before) ++reallocations;
  }
  EXPECT_EQ(store.samples.size(), 5000u * 480u);
  EXPECT_LE(reallocations, 30);
  EXPECT_EQ(store.dropped, 0u);
  // Up to a limit, the capacity stops at the limit.
  SampleStore capped;
  // Plain doubling from 480 would step from 61,440 to 122,880, past this limit, so the growth has
  // to be cut off at the limit itself.
  capped.limit = 100000;
  for (int b = 0; b < 1000; ++b) {
    on_input_data<float>(capped, numbered(next, 480), 1, sample_f32_identity);
  }
  EXPECT_LE(capped.samples.capacity(), 100000u);
}

TEST(UndrainedBuffer, AStreamSetsTheLimitFromItsRateAndTheDropsAreReported) {
  auto b = std::make_unique<FakeAudioBackend>();  // it keeps the callbacks until it goes
  auto slow = FakeAudioBackend::device("Slow");
  slow.config = {100, 1, SampleFormat::F32};  // 100 Hz: the limit is a few thousand samples
  b->set_devices({slow});
  auto buffer = make_sample_buffer();
  auto stream = open_input_stream(*b, false, std::string("Slow"), buffer);
  ASSERT_TRUE(stream.ok());
  // Opening the stream sets the limit, since the sample rate is not known until a device has been
  // chosen.
  EXPECT_EQ(buffer->limit, 100u * kUndrainedSeconds);
  float next = 0.0f;
  // Each block is one second of audio at 100 Hz. Nothing drains the buffer, so it receives 30
  // seconds more than it may hold.
  for (std::uint32_t s = 0; s < kUndrainedSeconds + 30; ++s) {
    ASSERT_TRUE(b->deliver(numbered(next, 100)));
  }
  std::uint64_t dropped = 0;
  {
    // The mutex is held while the samples and the counter are read together; the total is copied
    // out for the checks after this scope.
    std::lock_guard lock(buffer->mu);
    EXPECT_LE(buffer->samples.size(), buffer->limit);
    EXPECT_EQ(buffer->samples.back(), next - 1);
    EXPECT_EQ(buffer->dropped + buffer->samples.size(), 100u * (kUndrainedSeconds + 30));
    dropped = buffer->dropped;
  }
  // At least the 3000 samples of the extra 30 seconds are gone. The count can be higher, because
  // old samples are dropped in larger steps.
  EXPECT_GE(dropped, 100u * 30);
  // Drained in time, nothing more goes.
  (void)buffer->take();
  ASSERT_TRUE(b->deliver(numbered(next, 100)));
  // The counter is a running total: draining does not reset it, and a block that fits the emptied
  // buffer adds nothing.
  EXPECT_EQ(buffer->dropped, dropped);

  // The seconds in the report are the dropped samples divided by the stream's rate, so 3000
  // samples at 100 Hz read as 30.0 s.
  char expected[96];
  std::snprintf(expected, sizeof expected, "audio capture: %llu samples (%.1f s) dropped",
                static_cast<unsigned long long>(dropped), static_cast<double>(dropped) / 100);
  ::testing::internal::CaptureStderr();
  // Stream, backend and the test's own pointer all let go of the buffer while stderr is being
  // captured. The backend has to go as well, because the callbacks it keeps still hold the buffer;
  // this is why it lives on the heap in this test.
  stream->stream.reset();
  b.reset();
  buffer.reset();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST(OpenInputStream, FormatsFlagAndWatch) {
  FakeAudioBackend b;
  auto s16 = FakeAudioBackend::device("Headset");
  s16.config = {44100, 2, SampleFormat::I16};
  auto i32 = FakeAudioBackend::device("Pro Interface");
  i32.config = {96000, 2, SampleFormat::I32};
  b.set_devices({FakeAudioBackend::device("Mic"), s16, i32});
  b.set_default_source("Mic-id");

  auto buffer = make_sample_buffer();
  auto refused = open_input_stream(b, false, std::string("Pro Interface"), buffer);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "unsupported: sample format I32");
  // The sample format is checked before any stream is opened, so the refusal leaves no trace in
  // the backend.
  EXPECT_TRUE(b.opened().empty());

  auto named = open_input_stream(b, false, std::string("Headset"), buffer);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->sample_rate, 44100u);
  EXPECT_FALSE(b.opened().back().follow_default);  // a named device is watched
  // Two stereo frames: 16384 and -16384 cancel to 0, and 8192 / 32768 gives 0.25.
  EXPECT_TRUE(b.deliver(std::vector<std::int16_t>{16384, -16384, 8192, 8192}));
  EXPECT_EQ(buffer->take(), (std::vector<float>{0.0f, 0.25f}));
  EXPECT_FALSE(named->flag->load());
  EXPECT_TRUE(b.fail_stream());
  // A failure of the stream reaches its owner through this flag, which stays false until then. The
  // stream object itself remains and is closed by releasing it.
  EXPECT_TRUE(named->flag->load());
  named->stream.reset();
  EXPECT_EQ(b.live_streams(), 0);

  // This variant brings its own buffer instead of filling one passed in. The last check in the
  // test confirms it: the sample arrives in `dflt->buffer`, and the earlier buffer, already
  // drained, stays empty.
  auto dflt = open_realtime_input_stream(b, false, std::nullopt);
  ASSERT_TRUE(dflt.ok());
  // A stream on the default source follows the default, unlike the named one above.
  EXPECT_TRUE(b.opened().back().follow_default);
  EXPECT_EQ(b.opened().back().id, "Mic-id");
  EXPECT_TRUE(b.deliver(std::vector<float>{0.5f}));
  EXPECT_EQ(dflt->buffer->take(), std::vector<float>{0.5f});
  EXPECT_TRUE(buffer->take().empty());
}

TEST(OpenInputStream, RefusalsPassThroughAndLeaveNothingOpen) {
  FakeAudioBackend b;
  b.set_devices({FakeAudioBackend::device("Mic")});
  b.set_default_source("gone-id");  // names no source: the configuration read fails
  auto buffer = make_sample_buffer();
  auto r = open_input_stream(b, false, std::nullopt, buffer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "io error: " + std::string(platform::kDeviceGoneText));
  b.set_default_source("Mic-id");
  // The default names a listed device again, so this time the configuration can be read and it is
  // the open that is refused. Its text comes through unchanged behind the prefix.
  b.fail_opens(1, AppError::io(std::string(platform::kStreamConfigUnsupportedText)));
  r = open_input_stream(b, false, std::nullopt, buffer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "io error: The requested stream configuration is not supported by the device.");
  EXPECT_EQ(b.live_streams(), 0);
}

}  // namespace
}  // namespace bml::audio
