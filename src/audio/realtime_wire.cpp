/*
 * Builds the JSON messages a real-time session sends: its settings, the audio appends and the
 * commit. Audio goes through append_text, which resamples float samples to 24 kHz, turns them into
 * 16-bit PCM bytes and wraps those as base64. A language or prompt that is blank or not valid
 * UTF-8 is left out of the settings message. Nothing is kept between calls.
 */
#include "audio/realtime_wire.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "util/base64.h"
#include "util/utf8.h"

namespace bml::audio {

namespace {

// Returns a view into `text`, so the caller's string must outlive it. `end` moves past each
// non-blank character, which keeps inner blanks: "  a b " gives begin 2 and end 5. Callers check
// for valid UTF-8 first.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0, end = 0, pos = 0;
  bool seen = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (!is_unicode_white_space(utf8_next(text, pos))) {
      if (!seen) begin = at;
      seen = true;
      end = pos;
    }
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace

std::optional<std::string> wire_language(const std::optional<std::string>& language) {
  if (!language || !is_valid_utf8(*language)) return std::nullopt;
  std::string_view head = *language;
  head = head.substr(0, head.find_first_of("-_"));
  head = trim_unicode(head);
  std::string lower;
  // The root locale keeps the result independent of the user's locale; Turkish rules would turn
  // "I" into a dotless i. "DE_at" arrives here as "DE" and leaves as "de".
  icu::UnicodeString::fromUTF8(icu::StringPiece(head.data(), static_cast<int32_t>(head.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  if (lower.empty() || lower == "auto") return std::nullopt;
  return lower;
}

std::string session_update_text(const SessionConfig& config) {
  nlohmann::json transcription = {{"model", config.model}};
  if (auto lang = wire_language(config.language)) transcription["language"] = *lang;
  // Trimming only decides whether the prompt is blank; the text sent keeps its outer spaces.
  if (config.prompt && is_valid_utf8(*config.prompt) && !trim_unicode(*config.prompt).empty()) {
    transcription["prompt"] = *config.prompt;
  }
  nlohmann::json input = {{"format", {{"rate", kWireSampleRate}, {"type", "audio/pcm"}}},
                          {"transcription", transcription}};
  // The manual-commit model gets no turn_detection entry. For other models an unset or unknown
  // eagerness, even "High" with a capital, becomes "medium".
  if (config.model != kManualCommitModel) {
    const auto& e = config.vad_eagerness;
    const bool known = e && (*e == "low" || *e == "medium" || *e == "high");
    input["turn_detection"] = {{"eagerness", known ? *e : "medium"}, {"type", "semantic_vad"}};
  }
  nlohmann::json msg = {{"session", {{"audio", {{"input", input}}}, {"type", "transcription"}}},
                        {"type", "session.update"}};
  // The model comes from a stored setting, which something else may have written.
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string append_text(std::span<const float> samples, std::uint32_t sample_rate) {
  // Written out directly, not through the JSON writer: it runs every 60 ms of a run, and
  // base64 text needs no escaping. The same bytes the writer gives (keys in ascending order).
  static constexpr std::string_view kHead = R"({"audio":")";
  static constexpr std::string_view kTail = R"(","type":"input_audio_buffer.append"})";
  const std::string audio = base64_encode(encode_pcm16(resample_to_wire(samples, sample_rate)));
  std::string out;
  out.reserve(kHead.size() + audio.size() + kTail.size());
  out.append(kHead).append(audio).append(kTail);
  return out;
}

std::string commit_text() {
  return nlohmann::json{{"type", "input_audio_buffer.commit"}}.dump();
}

std::vector<float> resample_to_wire(std::span<const float> samples, std::uint32_t sample_rate) {
  const std::size_t n = samples.size();
  if (n == 0 || sample_rate == 0) return {};
  if (sample_rate == kWireSampleRate) return {samples.begin(), samples.end()};
  const double ratio = static_cast<double>(kWireSampleRate) / sample_rate;
  // Rounding can give zero: one sample at 96000 Hz has ratio 0.25 and yields nothing. Two samples
  // at 16000 Hz have ratio 1.5 and yield three, read at 0, 0.67 and 1.33; for the last, both
  // clamped indexes name sample 1, so its value is held.
  const auto m = static_cast<std::size_t>(std::llround(static_cast<double>(n) * ratio));
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double p = static_cast<double>(i) / ratio;
    const auto i0 = static_cast<std::size_t>(std::floor(p));
    const float a = samples[std::min(i0, n - 1)];
    const float b = samples[std::min(i0 + 1, n - 1)];
    const auto f = static_cast<float>(p - static_cast<double>(i0));
    out[i] = a + (b - a) * f;
  }
  return out;
}

std::string encode_pcm16(std::span<const float> samples) {
  std::string out(samples.size() * 2, '\0');
  std::size_t at = 0;
  for (float x : samples) {
    std::int16_t v = 0;
    // Converting NaN to an integer is undefined, so it stays 0. A sample of 0.5 scales to 16383.5,
    // is cut to 16383 (0x3FFF) and goes out as the bytes FF 3F.
    if (!std::isnan(x)) {
      const float c = std::clamp(x, -1.0f, 1.0f);
      const float scaled = std::clamp(c < 0 ? c * 32768.0f : c * 32767.0f, -32768.0f, 32767.0f);
      v = static_cast<std::int16_t>(scaled);  // truncation toward zero
    }
    const auto u = static_cast<std::uint16_t>(v);
    out[at++] = static_cast<char>(u & 0xFF);
    out[at++] = static_cast<char>(u >> 8);
  }
  return out;
}

}  // namespace bml::audio
