/*
 * Follows a realtime transcription session and decides which transcripts to pass on, by checking
 * the server's text against locally heard speech. record_speech_tick counts loud ticks for the
 * current item, or in an unattributed pool when there is none. handle_server_event opens a record
 * per item, looks up its count when text arrives, and emits only if enough speech backs it. Both
 * methods change the same records, pool and bit history without a lock of their own.
 */
#include "audio/realtime_events.h"

#include <bit>
#include <limits>
#include <utility>

#include "base/event_sink.h"
#include "base/events.h"
#include "base/json.h"
#include "util/utf8.h"

namespace bml::audio {

namespace {

void saturating_inc(std::uint32_t& v) {
  if (v != std::numeric_limits<std::uint32_t>::max()) ++v;
}

// A missing member and one of another type both read as empty, which callers treat as absent.
std::string string_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// Empty text is blank too.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_unicode_white_space(utf8_next(text, pos))) return false;
  }
  return true;
}

void emit_transcript(EventSink& app, const std::string& run_id, const std::string& text,
                     const std::string& item_id, bool final) {
  Json payload = Json::object();
  payload[events::kSttTranscript.key("text")] = text;
  payload[events::kSttTranscript.key("itemId")] = item_id;
  payload[events::kSttTranscript.key("final")] = final;
  app.emit(events::with_id(events::kSttTranscript, run_id), payload);
}

}  // namespace

std::size_t count_words(std::string_view text) {
  std::size_t words = 0, pos = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const bool space = is_unicode_white_space(utf8_next(text, pos));
    // A word is counted where it begins, so runs of white space and leading or trailing space add
    // nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool final_within_allowance(std::uint32_t speech_ticks, std::size_t words) {
  // Each speech tick earns 0.72 words on top of a base of 8. Ten ticks allow 15.2, so 15 words
  // pass and 16 are refused.
  const float allowance = static_cast<float>(speech_ticks) * 60.0f / 1000.0f * 12.0f + 8.0f;
  return !(static_cast<float>(words) > allowance);
}

void SpeechTracker::record_speech_tick(bool speech) {
  // The newest tick is the lowest bit. Quiet ticks are shifted in as well, so the history reflects
  // time and not just speech.
  recent_bits_ = (recent_bits_ << 1) | (speech ? 1u : 0u);
  if (!speech) return;
  // Only the newest record can grow. If the current item's record has been removed or is not the
  // last, the tick goes to the pool.
  if (current_item_ && !records_.empty() && records_.back().item_id == *current_item_) {
    saturating_inc(records_.back().speech_ticks);
  } else {
    saturating_inc(unattributed_);
  }
}

void SpeechTracker::append_record(std::string item_id, std::uint32_t ticks) {
  records_.push_back({std::move(item_id), ticks});
  // The pool is cleared with every new record, so earlier ticks are not counted again for a later
  // item.
  unattributed_ = 0;
  while (records_.size() > kRecordLimit) records_.pop_front();
}

void SpeechTracker::handle_server_event(std::string_view message, EventSink& app,
                                        const std::string& run_id, std::atomic<bool>& connected) {
  const Json ev = parse_untrusted_json_or_discarded(message);
  if (ev.is_discarded() || !ev.is_object()) return;
  const std::string item_id = string_member(ev, "item_id");
  auto type_it = ev.find("type");
  if (type_it == ev.end() || !type_it->is_string()) return;
  const std::string type = type_it->get<std::string>();

  auto find_record = [&](const std::string& id) {
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (it->item_id == id) return it;
    }
    return records_.end();
  };

  if (type == "input_audio_buffer.speech_started") {
    if (item_id.empty()) return;
    server_vad_seen_ = true;
    current_item_ = item_id;
    if (find_record(item_id) == records_.end()) {
      // The server reports a start after speech has begun, so the record is credited with the loud
      // ticks among the last eight: bits 00010111 give 4. A repeated start for a known item adds
      // no record.
      append_record(item_id, static_cast<std::uint32_t>(std::popcount(recent_bits_ & 0xFFu)));
    }
  } else if (type == "input_audio_buffer.speech_stopped") {
    current_item_.reset();
  } else if (type == "input_audio_buffer.committed") {
    // Commits open records only until the first speech_started event; after that the start events
    // do it, and a commit would add the item twice.
    if (!item_id.empty() && !server_vad_seen_) append_record(item_id, unattributed_);
  } else if (type == "conversation.item.input_audio_transcription.delta") {
    std::uint32_t count = 0;
    // Tries the item's own record, then the newest one while an item is current, then the pool if
    // the server has sent no start events. A delta only reads the count, leaving it for the final
    // text.
    if (auto it = find_record(item_id); it != records_.end()) {
      count = it->speech_ticks;
    } else if (!records_.empty() && current_item_) {
      count = records_.back().speech_ticks;
    } else if (!server_vad_seen_) {
      count = unattributed_;
    } else {
      return;
    }
    if (count < kMinSpeechTicks) return;
    const std::string delta = string_member(ev, "delta");
    if (delta.empty()) return;
    connected.exchange(true);
    emit_transcript(app, run_id, delta, item_id, false);
  } else if (type == "conversation.item.input_audio_transcription.completed") {
    const std::string transcript = string_member(ev, "transcript");
    std::optional<std::uint32_t> count;
    // A final uses up its count: the matched record is erased. Without a match the oldest record
    // is taken, or the pool is emptied when no records are left.
    if (auto it = item_id.empty() ? records_.end() : find_record(item_id); it != records_.end()) {
      count = it->speech_ticks;
      records_.erase(it);
      item_matched_ = true;
    } else if (!item_id.empty() && server_vad_seen_ && item_matched_) {
      // An unknown item after ids have matched: nothing local to count it against.
    } else if (!records_.empty()) {
      count = records_.front().speech_ticks;
      records_.pop_front();
    } else {
      count = unattributed_;
      unattributed_ = 0;
    }
    if (is_blank(transcript)) return;
    // Set before the speech checks, so a final that is withheld below still marks the session as
    // connected.
    connected.exchange(true);
    // No count means an unknown item after earlier matches; its text is dropped.
    if (!count || *count < kMinSpeechTicks) return;
    if (!final_within_allowance(*count, count_words(transcript))) return;
    emit_transcript(app, run_id, transcript, item_id, true);
  } else if (type == "error" || type == "conversation.item.input_audio_transcription.failed") {
    // Sent as it stands when the event carries no error object with a string message.
    std::string text = "realtime transcription error";
    if (auto err = ev.find("error"); err != ev.end() && err->is_object()) {
      if (auto msg = err->find("message"); msg != err->end() && msg->is_string()) {
        text = msg->get<std::string>();
      }
    }
    app.emit(events::with_id(events::kSttError, run_id), Json(text));
  }
}

}  // namespace bml::audio
