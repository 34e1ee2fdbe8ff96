// The events native code sends to the pages: their names (those of a run or stream carry its
// id between a prefix and a suffix) and the keys of their payloads. The test build's table
// printer lists them, so the page's listeners are checked against this one table.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include "base/events.h"

#include "base/json.h"

namespace bml::events {

// The payload's form: an object with `keys`, a text, a number, null, or records of a stream.
enum class Payload { Object, Text, Number, None, Stream };

struct EventSpec {
  // The name with "{}" where the id goes ("stt:{}:chunk").
  std::string_view name;
  Payload payload;
  std::vector<std::string_view> keys;
};

// An id-carrying name: `name` with its "{}" replaced by `id`.
std::string with_id(std::string_view name, std::string_view id);

// Names.
inline constexpr std::string_view kSttChunk = "stt:{}:chunk";
inline constexpr std::string_view kSttTranscript = "stt:{}:transcript";
inline constexpr std::string_view kSttError = "stt:{}:error";
inline constexpr std::string_view kSttStopped = "stt:{}:stopped";
inline constexpr std::string_view kSttReconnecting = "stt:{}:reconnecting";
inline constexpr std::string_view kAudioLevel = "audio:{}:level";
inline constexpr std::string_view kScreenWatch = "screen:{}:watch";
inline constexpr std::string_view kProxyStream = "proxy:stream:{}";
inline constexpr std::string_view kDeepLinkAuth = "deep-link:auth";
inline constexpr std::string_view kScanTrigger = "scan:trigger";
inline constexpr std::string_view kAnswerNow = "answer:now";
inline constexpr std::string_view kDownloadProgress = "localstt:download:progress";
inline constexpr std::string_view kDownloadDone = "localstt:download:done";
inline constexpr std::string_view kDownloadError = "localstt:download:error";
inline constexpr std::string_view kUpdaterProgress = "updater:progress";
inline constexpr std::string_view kSettingsChanged = "settings:changed";

// Payload keys.
namespace chunk {
inline constexpr const char* kWavBase64 = "wavBase64";
inline constexpr const char* kSampleRate = "sampleRate";
inline constexpr const char* kStartMs = "startMs";
inline constexpr const char* kRms = "rms";
inline constexpr const char* kEndedBy = "endedBy";
}  // namespace chunk
namespace transcript {
inline constexpr const char* kText = "text";
inline constexpr const char* kItemId = "itemId";
inline constexpr const char* kFinal = "final";
}  // namespace transcript
namespace level {
inline constexpr const char* kRms = "rms";
}  // namespace level
namespace watch {
inline constexpr const char* kHash = "hash";
inline constexpr const char* kRevision = "revision";
inline constexpr const char* kSettled = "settled";
}  // namespace watch
namespace deep_link {
inline constexpr const char* kCode = "code";
inline constexpr const char* kError = "error";
}  // namespace deep_link
namespace download {
inline constexpr const char* kLabel = "label";
inline constexpr const char* kReceived = "received";
inline constexpr const char* kTotal = "total";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kPath = "path";
inline constexpr const char* kSha256 = "sha256";
}  // namespace download
namespace settings_changed {
inline constexpr const char* kFrom = "from";
inline constexpr const char* kChanges = "changes";
}  // namespace settings_changed
namespace updater {
inline constexpr const char* kRid = "rid";
inline constexpr const char* kDownloaded = "downloaded";
inline constexpr const char* kTotal = "total";
}  // namespace updater

// Every event native code sends, in name order.
const std::vector<EventSpec>& event_table();

// The table as JSON: [{name, payload ("object", "text", "number", "none", "stream"), keys}].
Json event_table_json();

}  // namespace bml::events
