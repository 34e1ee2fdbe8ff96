// The server side of a real-time session: interprets the service's JSON events, keeps the
// speech count of each service item from the session's own loudness ticks, and forwards only
// transcripts that local speech can account for ("stt:<id>:transcript"), plus the service's
// errors ("stt:<id>:error"). One tracker per session, used only on the session's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace bml {
class EventSink;
}

namespace bml::audio {

struct SpeechRecord {
  std::string item_id;  // never empty
  std::uint32_t speech_ticks = 0;
};

class SpeechTracker {
 public:
  static constexpr std::size_t kRecordLimit = 8;
  static constexpr std::uint32_t kMinSpeechTicks = 4;

  // Once per session tick that passed its stop and device checks.
  void record_speech_tick(bool speech);

  // One text message of the service, in arrival order. Never fails: unusable messages are
  // ignored. Sets `connected` when a transcript arrives.
  void handle_server_event(std::string_view message, EventSink& app, const std::string& run_id,
                           std::atomic<bool>& connected);

  // For tests.
  const std::deque<SpeechRecord>& records() const { return records_; }
  std::uint32_t unattributed() const { return unattributed_; }

 private:
  void append_record(std::string item_id, std::uint32_t ticks);

  std::deque<SpeechRecord> records_;  // oldest first
  std::optional<std::string> current_item_;
  std::uint32_t recent_bits_ = 0;  // bit 0 = latest tick
  std::uint32_t unattributed_ = 0;
  bool server_vad_seen_ = false;
  bool item_matched_ = false;
};

// Whether a final transcript of `words` words fits `speech_ticks` of local speech.
bool final_within_allowance(std::uint32_t speech_ticks, std::size_t words);

// Maximal runs of non-white-space characters (Unicode White_Space) of UTF-8 text.
std::size_t count_words(std::string_view text);

}  // namespace bml::audio
