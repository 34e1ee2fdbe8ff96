/*
 * Feeds SpeechTracker hand-written service messages and speech ticks, and checks which transcripts
 * and errors come out. The small builders make the JSON; a Scenario lists the steps, and run plays
 * them in order into a fresh tracker, then turns the recorded events into short strings to
 * compare. The connected flag is checked beside the events because a final can set it even when
 * its text is dropped. The last two tests look directly at the kept records, the word allowance
 * and the word counter.
 */
#include "audio/realtime_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fakes/recording_event_sink.h"

namespace bml::audio {
namespace {

// The id is pasted in without JSON escaping, here and in the builders below, so ids and texts must
// hold no quotes, backslashes or control characters.
std::string started(const std::string& id) {
  return R"({"type":"input_audio_buffer.speech_started","item_id":")" + id + "\"}";
}
std::string committed(const std::string& id) {
  return R"({"type":"input_audio_buffer.committed","item_id":")" + id + "\"}";
}
std::string delta(const std::string& id, const std::string& text) {
  return R"({"type":"conversation.item.input_audio_transcription.delta","item_id":")" + id +
         R"(","delta":")" + text + "\"}";
}
std::string completed(const std::string& id, const std::string& text) {
  return R"({"type":"conversation.item.input_audio_transcription.completed","item_id":")" + id +
         R"(","transcript":")" + text + "\"}";
}
// words(3) gives "w w w", and words(0) an empty string.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " w" : "w");
  return s;
}

// Steps: "+N" is N speech ticks, "-N" N quiet ticks, anything else a server message.
// Events are written "T <text>|<item>|<final>" and "E <message>".
struct Scenario {
  const char* name;
  std::vector<std::string> steps;
  std::vector<std::string> events;
  // The flag's expected value after the last step, not at the moment it changed.
  bool connected;
};

std::vector<std::string> run(const Scenario& s, bool& connected_out) {
  testing::RecordingEventSink app;
  SpeechTracker tracker;
  std::atomic<bool> connected{false};
  for (const auto& step : s.steps) {
    // "+3" becomes three calls with true and "-3" three with false. A JSON object or array cannot
    // begin with either sign, so messages and ticks do not collide.
    if (!step.empty() && (step[0] == '+' || step[0] == '-')) {
      for (int i = std::stoi(step.substr(1)); i > 0; --i)
        tracker.record_speech_tick(step[0] == '+');
    } else {
      tracker.handle_server_event(step, app, "r1", connected);
    }
  }
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    if (e.name == "stt:r1:transcript") {
      // The page's payload must begin with text, so the raw dump is checked; lookups by key would
      // not notice a changed order.
      EXPECT_EQ(e.payload.dump().rfind("{\"text\":", 0), 0u) << "key order";
      out.push_back("T " + e.payload["text"].get<std::string>() + "|" +
                    e.payload["itemId"].get<std::string>() + "|" +
                    (e.payload["final"].get<bool>() ? "final" : "partial"));
    } else if (e.name == "stt:r1:error") {
      out.push_back("E " + e.payload.get<std::string>());
    } else {
      // An event of another name is kept as a "?" line, so it breaks the comparison instead of
      // passing unseen.
      out.push_back("? " + e.name);
    }
  }
  connected_out = connected.load();
  return out;
}

TEST(SpeechTracker, Scenarios) {
  // Ticks recorded before a start or commit count for the item it names. With "+4" and then a
  // start for A, a final of 10 words passes and one of 12 is dropped, yet both set connected.
  // Several cases differ from a neighbour by one such step, so change them in pairs.
  const Scenario cases[] = {
      {"server VAD: 3 ticks before start, 2 after; partial and final forwarded",
       {"+3", started("A"), "+2", delta("A", " hel"), completed("A", "hello there")},
       {"T  hel|A|partial", "T hello there|A|final"},
       true},
      {"only 2 speech ticks: all dropped, final still connects",
       {"+2", started("A"), delta("A", "hi"), completed("A", "hi there")},
       {},
       true},
      {"12 words after 4 ticks exceed the allowance",
       {"+4", started("A"), completed("A", words(12))},
       {},
       true},
      {"10 words after 4 ticks fit",
       {"+4", started("A"), completed("A", words(10))},
       {"T " + words(10) + "|A|final"},
       true},
      {"manual commit: 10 ticks, 15 words pass",
       {"+10", committed("B"), completed("B", words(15))},
       {"T " + words(15) + "|B|final"},
       true},
      {"manual commit: 16 words dropped",
       {"+10", committed("B"), completed("B", words(16))},
       {},
       true},
      {"after an id match, an unknown item has no count",
       {"+5", started("A"), completed("A", "one"), "+5", started("C"), completed("X", "two")},
       {"T one|A|final"},
       true},
      {"before any match, an unknown item takes the oldest record",
       {"+5", started("A"), completed("X", "two")},
       {"T two|X|final"},
       true},
      {"no records: the unattributed count",
       {"+5", completed("X", "two")},
       {"T two|X|final"},
       true},
      {"empty final removes the record and emits nothing",
       {"+5", started("A"), completed("A", "  "), completed("A", "late")},
       {},
       true},
      {"speech start for a known id only makes it current",
       {"+5", started("A"), R"({"type":"input_audio_buffer.speech_stopped"})", "+2", started("A"),
        "+1", completed("A", "ok")},
       {"T ok|A|final"},
       true},
      {"errors: message, missing, failed transcription; the session goes on",
       {R"({"type":"error","error":{"message":"bad thing"}})", R"({"type":"error"})",
        R"({"type":"conversation.item.input_audio_transcription.failed","error":{"message":""}})",
        "+5", completed("", "still here")},
       {"E bad thing", "E realtime transcription error", "E ", "T still here||final"},
       true},
      {"junk and unknown types are ignored",
       {"not json", "[1]", R"({"type":5})", R"({"type":"session.created"})"},
       {},
       false},
      {"partial without a delta is dropped",
       {"+5", started("A"),
        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"A"})"},
       {},
       false},
      {"partial for an unknown item uses the newest record while speech is current",
       {"+5", started("A"), delta("Z", "x")},
       {"T x|Z|partial"},
       true},
  };
  // EXPECT rather than ASSERT, so one failing scenario does not hide the rest; its name is printed
  // with the failure.
  for (const auto& c : cases) {
    bool connected = false;
    EXPECT_EQ(run(c, connected), c.events) << c.name;
    EXPECT_EQ(connected, c.connected) << c.name;
  }
}

TEST(SpeechTracker, KeepsTheEightNewestRecordsAndCountsTicksToTheCurrentItem) {
  testing::RecordingEventSink app;
  SpeechTracker t;
  std::atomic<bool> connected{false};
  for (int i = 0; i < 9; ++i)
    t.handle_server_event(started("i" + std::to_string(i)), app, "r", connected);
  // Nine starts, i0 to i8, go in and eight records remain: the oldest, i0, is dropped from the
  // front.
  ASSERT_EQ(t.records().size(), 8u);
  EXPECT_EQ(t.records().front().item_id, "i1");
  EXPECT_EQ(t.records().back().item_id, "i8");
  t.record_speech_tick(true);
  t.record_speech_tick(false);
  // The loud tick goes to i8, the item started last, and the quiet tick adds nothing. With a
  // current item, the unattributed count stays at 0.
  EXPECT_EQ(t.records().back().speech_ticks, 1u);
  EXPECT_EQ(t.unattributed(), 0u);
}

TEST(SpeechTracker, WordAllowance) {
  struct Case {
    // Limits are tested in pairs, the last count that fits and the first that does not. The values
    // agree with 8 words plus 0.72 per tick, rounded down: 4 ticks give 10.88, so 10 pass and 11
    // fail.
    std::uint32_t ticks;
    std::size_t words;
    bool ok;
  } cases[] = {{4, 10, true},  {4, 11, false},  {10, 15, true}, {10, 16, false},
               {50, 44, true}, {50, 45, false}, {0, 8, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(final_within_allowance(c.ticks, c.words), c.ok) << c.ticks << " " << c.words;
  }
  // The literal is split before c because a hex escape takes every hex digit that follows, and c
  // is one. Runs of spaces and the final newline must not add empty words.
  EXPECT_EQ(count_words("  a  b\xE3\x80\x80"
                        "c\n"),
            3u);  // U+3000 separates words
  EXPECT_EQ(count_words(""), 0u);
}

}  // namespace
}  // namespace bml::audio
