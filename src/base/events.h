// The events native code sends to the pages, one row each: the name (those of a run or stream
// carry its id where "{}" stands), the payload's form and, for an object, its keys. Senders take
// the name and the keys from the row, and a key the row does not list fails to compile; the
// test build's table printer lists the rows, so the page's listeners are checked against this
// one table.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace bml::events {

// The payload's form: an object with keys, a text, a number, null, or records of a stream.
enum class Payload { Object, Text, Number, None, Stream };

// A row as the table printer reads it.
struct EventSpec {
  std::string_view name;
  Payload payload;
  std::span<const char* const> keys;
};

// An id-carrying name: `name` with its "{}" replaced by `id`.
std::string with_id(std::string_view name, std::string_view id);

template <std::size_t N>
class Event {
 public:
  consteval Event(std::string_view name, Payload payload) requires(N == 0)
      : name(name), payload(payload) {}
  // A template of its own, so that Event<0> never declares a zero-length array.
  template <std::size_t M>
  requires(M == N) consteval Event(std::string_view name, Payload payload,
                                   const char* const (&keys)[M])
      : name(name), payload(payload) {
    for (std::size_t i = 0; i < N; ++i) keys_[i] = keys[i];
  }

  // The payload key `k`; one the row does not list makes the call not a constant, which does
  // not compile.
  consteval const char* key(std::string_view k) const {
    for (const char* each : keys_) {
      if (std::string_view(each) == k) return each;
    }
    throw "not a payload key of this event";
  }

  // Where a name is wanted (emit, with_id), the row stands for it.
  constexpr operator std::string_view() const { return name; }

  constexpr EventSpec spec() const { return {name, payload, keys_}; }

  std::string_view name;  // with "{}" where the id goes ("stt:{}:chunk")
  Payload payload;

 private:
  std::array<const char*, N> keys_{};
};

Event(std::string_view, Payload)->Event<0>;
template <std::size_t N>
Event(std::string_view, Payload, const char* const (&)[N]) -> Event<N>;

inline constexpr Event kAnswerNow{"answer:now", Payload::None};
// A run's input stream is open and capturing: sent before its first level event, and again
// once a stream lost meanwhile is open again.
inline constexpr Event kAudioCapturing{"audio:{}:capturing", Payload::None};
// A chunked run's device has been gone past a short grace and is being reopened: nothing is
// heard until "audio:<id>:capturing" comes again.
inline constexpr Event kAudioDeviceLost{"audio:{}:device-lost", Payload::None};
inline constexpr Event kAudioLevel{"audio:{}:level", Payload::Object, {"rms"}};
inline constexpr Event kDeepLinkAuth{"deep-link:auth", Payload::Object, {"code", "error"}};
inline constexpr Event kDownloadDone{
    "localstt:download:done", Payload::Object, {"label", "path", "sha256"}};
inline constexpr Event kDownloadError{
    "localstt:download:error", Payload::Object, {"label", "message"}};
inline constexpr Event kDownloadProgress{
    "localstt:download:progress", Payload::Object, {"label", "received", "total"}};
inline constexpr Event kProxyStream{"proxy:stream:{}", Payload::Stream};
inline constexpr Event kScanTrigger{"scan:trigger", Payload::None};
inline constexpr Event kScreenWatch{
    "screen:{}:watch", Payload::Object, {"hash", "revision", "settled"}};
inline constexpr Event kSettingsChanged{"settings:changed", Payload::Object, {"from", "changes"}};
inline constexpr Event kSttChunk{
    "stt:{}:chunk", Payload::Object, {"wavBase64", "sampleRate", "startMs", "rms", "endedBy"}};
inline constexpr Event kSttError{"stt:{}:error", Payload::Text};
inline constexpr Event kSttReconnecting{"stt:{}:reconnecting", Payload::Number};
inline constexpr Event kSttStopped{"stt:{}:stopped", Payload::None};
inline constexpr Event kSttTranscript{
    "stt:{}:transcript", Payload::Object, {"text", "itemId", "final"}};
inline constexpr Event kUpdaterProgress{
    "updater:progress", Payload::Object, {"rid", "downloaded", "total"}};

// Every event above, in name order.
std::span<const EventSpec> event_table();

// The table as JSON: [{name, payload ("object", "text", "number", "none", "stream"), keys}].
Json event_table_json();

}  // namespace bml::events
