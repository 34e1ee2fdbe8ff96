/*
 * Collects the event rows into one table, checks its order at compile time and prints it as JSON.
 * It also builds the names that carry an id. The JSON is made from the same rows the senders use,
 * so the two agree on names and keys.
 */
#include "base/events.h"

#include <iterator>

namespace bml::events {

// `name` must contain "{}", and only the first one is replaced. For "stt:{}:chunk" and the id "7",
// `at` is 4, so "stt:" and "7" are followed by what starts at position 6, ":chunk".
std::string with_id(std::string_view name, std::string_view id) {
  const std::size_t at = name.find("{}");
  std::string out(name.substr(0, at));
  out += id;
  out += name.substr(at + 2);
  return out;
}

namespace {

constexpr EventSpec kTable[] = {
    kAnswerNow.spec(),     kAudioCapturing.spec(),   kAudioDeviceLost.spec(),
    kAudioLevel.spec(),    kDeepLinkAuth.spec(),     kDownloadDone.spec(),
    kDownloadError.spec(), kDownloadProgress.spec(), kProxyStream.spec(),
    kScanTrigger.spec(),   kScreenWatch.spec(),      kSettingsChanged.spec(),
    kSttChunk.spec(),      kSttError.spec(),         kSttReconnecting.spec(),
    kSttStopped.spec(),    kSttTranscript.spec(),    kUpdaterProgress.spec(),
};

// The comparison is strict, so two equal neighbours fail like a wrong order does; in an ascending
// table that rules out duplicates altogether.
constexpr bool names_ascend() {
  for (std::size_t i = 1; i < std::size(kTable); ++i) {
    if (!(kTable[i - 1].name < kTable[i].name)) return false;
  }
  return true;
}
static_assert(names_ascend(), "the rows of the event table go in name order, each name once");

std::string_view payload_name(Payload p) {
  switch (p) {
    case Payload::Object:
      return "object";
    case Payload::Text:
      return "text";
    case Payload::Number:
      return "number";
    case Payload::None:
      return "none";
    case Payload::Stream:
      return "stream";
  }
  return "none";
}

}  // namespace

std::span<const EventSpec> event_table() {
  return kTable;
}

Json event_table_json() {
  Json out = Json::array();
  for (const EventSpec& e : event_table()) {
    Json keys = Json::array();
    for (std::string_view k : e.keys) keys.push_back(std::string(k));
    out.push_back({{"name", std::string(e.name)},
                   {"payload", std::string(payload_name(e.payload))},
                   {"keys", keys}});
  }
  return out;
}

}  // namespace bml::events
